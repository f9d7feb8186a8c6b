# Debian packages through CPack: `cpack -G DEB` in a build folder (or `cmake --build B --target
# package`) writes one package per install component into the build folder:
#   libquorvalith-fx1      the shared library
#   libquorvalith-fx-dev   header, CMake package, pkg-config file, the .so link (and static library)
#   qfx                    the command-line host
#   python3-quorvalith-fx  the Python binding (with its own copy of the library)
# Dependencies on system libraries come from dpkg-shlibdeps; those between the packages from the
# components' DEPENDS, at this exact version. The packages install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvalith-fx)
set(CPACK_PACKAGE_VENDOR "quorvalith-fx")
set(CPACK_PACKAGE_CONTACT "quorvalith-fx maintainers <maintainers@quorvalith-fx.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development qfx python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qfx links the library of its sibling package: let dpkg-shlibdeps find it in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "Raster image effects on 32-bit pixel words: the shared library libquorvalith_fx")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libquorvalith-fx${PROJECT_VERSION_MAJOR})

set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Raster image effects on 32-bit pixel words: header, CMake package and pkg-config file")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvalith-fx-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_QFX_DESCRIPTION
    "Command-line host of quorvalith-fx: image effects on PNG, JPEG, WebP and TIFF files")
set(CPACK_COMPONENT_QFX_DEPENDS library)
set(CPACK_DEBIAN_QFX_PACKAGE_NAME qfx)
set(CPACK_DEBIAN_QFX_PACKAGE_SECTION graphics)

set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python binding of quorvalith-fx (numpy arrays of pixel words)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvalith-fx)
# The binding lands in a folder of one Python version (lib/python3.N/dist-packages): that version.
set(qfx_python_depends "python3")
if(QFX_PYTHON_INSTALL_DIR MATCHES "python3\\.([0-9]+)")
  math(EXPR qfx_next_minor "${CMAKE_MATCH_1} + 1")
  set(qfx_python_depends "python3 (>= 3.${CMAKE_MATCH_1}), python3 (<< 3.${qfx_next_minor})")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${qfx_python_depends}, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)

include(CPack)
