cmake_minimum_required(VERSION 3.25)
# Installs the build into WORK_DIR/prefix, then builds and runs tests/consumer against it twice: through
# find_package(quorvalith_fx CONFIG) and through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The CMake package is relocatable: move the tree and consume it from its new place.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
# The consumer is built with the project's C flags, so a sanitizer build links its runtime too.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake_build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_build)
run(${WORK_DIR}/cmake_build/consumer)

# pkg-config: the .pc names the absolute libdir of the configured prefix, so stage the install with
# DESTDIR and let PKG_CONFIG_SYSROOT_DIR map those paths into the staging root.
set(stage ${WORK_DIR}/stage)
set(ENV{DESTDIR} ${stage})
run(${CMAKE_COMMAND} --install ${BUILD_DIR})
unset(ENV{DESTDIR})
file(GLOB_RECURSE pc_file ${stage}/*/quorvalith_fx.pc)
file(READ ${pc_file} pc_text)
string(REGEX MATCH "libdir=[^\n]*" libdir_line "${pc_text}")
if(NOT libdir_line MATCHES "^libdir=/")
  message(FATAL_ERROR "pkg-config libdir is not absolute: ${libdir_line}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${stage})
execute_process(COMMAND pkg-config --cflags --libs quorvalith_fx
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config failed")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
run(${C_COMPILER} -std=c99 -Wall -Werror ${c_flags} ${CONSUMER_DIR}/main.c ${flags} -o ${WORK_DIR}/pc_consumer)
string(REGEX REPLACE "^libdir=" "" libdir "${libdir_line}")
set(ENV{LD_LIBRARY_PATH} ${stage}${libdir})
run(${WORK_DIR}/pc_consumer)
