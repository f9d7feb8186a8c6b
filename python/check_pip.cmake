# `pip install ./python` into a virtual environment (Debian's python3-venv, system numpy), offline:
# once with the library carried inside the package, once finding it through QUORVALITH_FX_LIBRARY.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src)
# A copy of the checkout's parts the package needs, so the build leaves the source tree alone.
file(COPY ${SOURCE_DIR}/python ${SOURCE_DIR}/catalogue ${SOURCE_DIR}/LICENSE DESTINATION ${WORK_DIR}/src
     PATTERN "__pycache__" EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN "build" EXCLUDE)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(venv ${WORK_DIR}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
unset(ENV{PYTHONPATH})
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(pip ${venv}/bin/python -m pip install --no-build-isolation --no-index --force-reinstall
        --no-deps ${WORK_DIR}/src/python)
# threads=0 either runs on the parallel library or says it is missing; it never runs on one thread
# quietly.
set(probe "import importlib.metadata, os, numpy as np, quorvalith_fx as q
meta = importlib.metadata.metadata('quorvalith_fx')
assert meta['License'] == 'MIT' and 'License :: OSI Approved :: MIT License' in meta.get_all('Classifier'), meta
with open(os.path.join(os.path.dirname(q.__file__), 'LICENSE')) as f:
    assert f.read().startswith('MIT License')
img = np.full((2, 3), 0xFF808080, np.uint32)
q.tone_map_aces(img, exposure=1)
assert (img == 0xFF9D9D9D).all(), img
print(q.library_path)
print(q.catalogue_path)
try:
    q.tone_map_aces(img, threads=0)
    print(q.parallel_path)
except RuntimeError as error:
    assert 'libquorvalith_fx_parallel' in str(error), error
    print('no parallel library')")
set(site "${venv}/lib/python3[.0-9]*/site-packages/quorvalith_fx")
set(carried_parallel "no parallel library")
if(PARALLEL_LIBRARY)
  set(carried_parallel "${site}/libquorvalith_fx_parallel.so.1")
endif()

set(ENV{QUORVALITH_FX_LIBRARY} ${LIBRARY})
set(ENV{QUORVALITH_FX_PARALLEL_LIBRARY} ${PARALLEL_LIBRARY})
run(${pip})
unset(ENV{QUORVALITH_FX_LIBRARY})
unset(ENV{QUORVALITH_FX_PARALLEL_LIBRARY})
run(${CMAKE_COMMAND} -E env ${PYTHON_ENV} ${venv}/bin/python -c "${probe}")
if(NOT out MATCHES "^${site}/libquorvalith_fx.so.1\n${site}/effects.json\n${carried_parallel}\n$")
  message(FATAL_ERROR "the package did not load its own libraries and catalogue:\n${out}")
endif()

run(${pip})
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
set(found_parallel "no parallel library")
if(EXISTS ${library_dir}/libquorvalith_fx_parallel.so.1)
  set(found_parallel "${library_dir}/libquorvalith_fx_parallel.so.1")
endif()
run(${CMAKE_COMMAND} -E env ${PYTHON_ENV} QUORVALITH_FX_LIBRARY=${LIBRARY} ${venv}/bin/python -c "${probe}")
if(NOT out MATCHES "^${LIBRARY}\n${site}/effects.json\n${found_parallel}\n$")
  message(FATAL_ERROR "the package without a library did not find it:\n${out}")
endif()
run(${CMAKE_COMMAND} -E env ${PYTHON_ENV} QUORVALITH_FX_LIBRARY=${LIBRARY}
    QUORVALITH_FX_PARALLEL_LIBRARY=${WORK_DIR}/none.so ${venv}/bin/python -c "${probe}")
if(NOT out MATCHES "\nno parallel library\n$")
  message(FATAL_ERROR "threads=0 ran without the parallel library:\n${out}")
endif()
