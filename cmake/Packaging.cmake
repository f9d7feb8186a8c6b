# Debian packages through CPack: `cpack -G DEB` in a build folder (or `cmake --build B --target
# package`) writes one package per install component into the build folder:
#   libquorvalith-fx1      the shared libraries (serial and parallel)
#   libquorvalith-fx-dev   headers, CMake package, pkg-config files, the .so links (and static library)
#   qfx                    the command-line host
#   python3-quorvalith-fx  the Python binding, using the library package's libraries
# Dependencies on system libraries come from dpkg-shlibdeps; those between the packages from the
# components' DEPENDS, at this exact version. The packages install under /usr, libraries in the
# multiarch folder (see CMakeLists.txt), each with /usr/share/doc/<package>/copyright (MIT, the
# LICENSE file in Debian's machine-readable form) and changelog.gz.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvalith-fx)
set(CPACK_PACKAGE_VENDOR "quorvalith-fx")
set(CPACK_PACKAGE_CONTACT "quorvalith-fx maintainers <maintainers@quorvalith-fx.invalid>")
# Each package's description starts with its own summary line. CPack puts a summary of the project
# (by default its DESCRIPTION) before each unless it is CPack's placeholder, which this is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Not python_libraries: the copies of the libraries a plain `cmake --install` puts beside the Python
# package; the Debian package depends on libquorvalith-fx1 instead.
set(CPACK_COMPONENTS_ALL library development qfx python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qfx links the library of its sibling package: let dpkg-shlibdeps find it in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(qfx_about "quorvalith-fx applies raster image effects (blurs, bloom, tone mapping, colour
grading, film grain, vignette, scanlines, glitch, chromatic aberration, drop shadow,
summed-area tables) to 32-bit pixel words in place, with exactly the same result on
every instruction set and thread count.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "image effects on 32-bit pixel words: shared libraries
${qfx_about}
.
This package holds libquorvalith_fx, twelve plain C functions that start no threads, and
libquorvalith_fx_parallel, the same effects on all cores through oneTBB.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libquorvalith-fx${PROJECT_VERSION_MAJOR})

set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "image effects on 32-bit pixel words: development files
${qfx_about}
.
This package holds the C headers (which are the manual), the CMake package
(find_package(quorvalith_fx)), the pkg-config files and the links for linking.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvalith-fx-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_QFX_DESCRIPTION "image effects on PNG, JPEG, WebP and TIFF files from the command line
${qfx_about}
.
qfx reads and writes image files (metadata kept), runs chains of effects on single files,
batches and raw video frames, and comes with a man page and bash completion.")
set(CPACK_COMPONENT_QFX_DEPENDS library)
set(CPACK_DEBIAN_QFX_PACKAGE_NAME qfx)
set(CPACK_DEBIAN_QFX_PACKAGE_SECTION graphics)

set(CPACK_DEBIAN_PYTHON_DESCRIPTION "image effects on 32-bit pixel words: Python binding
${qfx_about}
.
This package holds the quorvalith_fx module: every effect on numpy arrays, straight and
premultiplied alpha converted as qfx converts them, and batches of files on Dask.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvalith-fx)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
# The binding lands in a folder of one Python version (lib/python3.N/dist-packages): that version.
set(qfx_python_depends "python3")
if(QFX_PYTHON_INSTALL_DIR MATCHES "python3\\.([0-9]+)")
  math(EXPR qfx_next_minor "${CMAKE_MATCH_1} + 1")
  set(qfx_python_depends "python3 (>= 3.${CMAKE_MATCH_1}), python3 (<< 3.${qfx_next_minor})")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${qfx_python_depends}, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)

# /usr/share/doc/<package>/copyright and changelog.gz of every package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qfx_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" qfx_copyright_line "${qfx_licence}")
set(qfx_copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[^\n]*\n+Copyright [^\n]*\n+" "" qfx_licence_text "${qfx_licence}")
string(STRIP "${qfx_licence_text}" qfx_licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" qfx_licence_text "${qfx_licence_text}")
string(REPLACE "\n" "\n " qfx_licence_text "${qfx_licence_text}")
set(qfx_doc ${PROJECT_BINARY_DIR}/debian-doc)
file(WRITE ${qfx_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quorvalith-fx

Files: *
Copyright: ${qfx_copyright_holder}
License: Expat
 ${qfx_licence_text}
")
string(TIMESTAMP qfx_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${qfx_doc}/changelog
"quorvalith-fx (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${qfx_changelog_date}
")
file(ARCHIVE_CREATE OUTPUT ${qfx_doc}/changelog.gz PATHS ${qfx_doc}/changelog FORMAT raw COMPRESSION GZip)
foreach(component library development qfx python)
  string(TOUPPER ${component} qfx_upper)
  install(FILES ${qfx_doc}/copyright ${qfx_doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${qfx_upper}_PACKAGE_NAME}
          COMPONENT ${component})
endforeach()

include(CPack)
