# Installs the python components (the package, and the copies of the libraries beside it) into a
# scratch prefix and imports the package from there with no QUORVALITH_FX_LIBRARY set: it must find
# the copy of the library installed beside it.
file(REMOVE_RECURSE ${WORK_DIR})
foreach(component python python_libraries)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
                          --prefix ${WORK_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install of ${component} failed: ${err}")
  endif()
endforeach()
set(package_dir ${WORK_DIR}/${INSTALL_DIR})
if(IS_ABSOLUTE ${INSTALL_DIR})
  set(package_dir ${INSTALL_DIR})
endif()
unset(ENV{QUORVALITH_FX_LIBRARY})
set(ENV{PYTHONPATH} ${package_dir})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${PYTHON_ENV} ${PYTHON} -c "import numpy as np, quorvalith_fx as q
img = np.full((2, 3), 0xFF808080, np.uint32)
q.tone_map_aces(img)
assert (img == 0xFF9D9D9D).all(), img
print(q.library_path)
print(q.catalogue_path)"
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^${package_dir}/quorvalith_fx/libquorvalith_fx.so.1\n${package_dir}/quorvalith_fx/effects.json")
  message(FATAL_ERROR "installed package did not load its own library and catalogue: ${out}${err}")
endif()
