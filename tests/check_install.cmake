cmake_minimum_required(VERSION 3.25)
# Installs the build into WORK_DIR/prefix, then builds and runs tests/consumer against it through
# pkg-config, and again from a moved copy of the tree through pkg-config and find_package(CONFIG).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# pkg-config with PKG_CONFIG_PATH alone: the .pc finds its prefix from its own place, so it serves
# the install prefix and the same tree moved elsewhere.
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
function(consume_with_pkg_config root name)
  file(GLOB_RECURSE pc_file ${root}/*/quorvalith_fx.pc)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  unset(ENV{PKG_CONFIG_LIBDIR})
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  execute_process(COMMAND pkg-config --cflags --libs quorvalith_fx
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  execute_process(COMMAND pkg-config --variable=libdir quorvalith_fx
                  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT flags MATCHES "-I${root}/")
    message(FATAL_ERROR "pkg-config for ${root} failed or points elsewhere: ${flags}")
  endif()
  if(EXISTS ${pc_dir}/quorvalith_fx_parallel.pc)
    execute_process(COMMAND pkg-config --cflags quorvalith_fx_parallel OUTPUT_VARIABLE parallel_flags)
    if(NOT parallel_flags MATCHES "-I${root}/")
      message(FATAL_ERROR "pkg-config quorvalith_fx_parallel points elsewhere: ${parallel_flags}")
    endif()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} -std=c99 -Wall -Werror ${c_flags} ${CONSUMER_DIR}/main.c ${flags} -o ${WORK_DIR}/${name})
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run(${WORK_DIR}/${name})
  unset(ENV{LD_LIBRARY_PATH})
endfunction()
consume_with_pkg_config(${prefix} pc_consumer)

# The CMake package is relocatable too: move the tree and consume it from its new place both ways.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
consume_with_pkg_config(${prefix} pc_consumer_moved)
# The consumer is built with the project's C flags, so a sanitizer build links its runtime too.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake_build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_build)
run(${WORK_DIR}/cmake_build/consumer)
