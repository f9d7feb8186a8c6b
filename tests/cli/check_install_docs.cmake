# `cmake --install` puts qfx, its man page and its bash completion under the prefix; the installed
# completion is the one generated from the catalogue and the page renders.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
foreach(file bin/qfx share/man/man1/qfx.1 share/bash-completion/completions/qfx)
  if(NOT EXISTS ${WORK_DIR}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ ${WORK_DIR}/share/bash-completion/completions/qfx completion)
file(READ ${WORK_DIR}/share/man/man1/qfx.1 page)
if(NOT completion MATCHES "complete -F _qfx" OR NOT completion MATCHES "glitch_displacement"
   OR NOT page MATCHES "tint_color")
  message(FATAL_ERROR "the installed completion or man page lacks the catalogue's effects")
endif()
