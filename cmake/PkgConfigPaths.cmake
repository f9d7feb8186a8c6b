# Paths for pkg-config files that find their prefix from their own place (${pcfiledir}), so that an
# install to any prefix (cmake --install --prefix), a staged one and a moved tree all work with
# PKG_CONFIG_PATH alone. A .pc.in then starts:
#   prefix=${pcfiledir}/@QFX_PC_TO_PREFIX@
#   libdir=${prefix}/@QFX_PC_LIBDIR@
#   includedir=${prefix}/@QFX_PC_INCLUDEDIR@
# and is installed with qfx_install_pkg_config, which writes the prefix itself instead for the
# system prefixes /usr and /usr/local (packages among them), so that pkg-config's output there holds
# plain paths (-I/usr/include, not -I/usr/lib/x86_64-linux-gnu/pkgconfig/../../../include).
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
set(QFX_PC_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QFX_PC_TO_PREFIX /prefix/${QFX_PC_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" QFX_PC_TO_PREFIX "${QFX_PC_TO_PREFIX}")
file(RELATIVE_PATH QFX_PC_LIBDIR /prefix /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH QFX_PC_INCLUDEDIR /prefix /prefix/${CMAKE_INSTALL_INCLUDEDIR})

# Installs the configured .pc file FILE (in the build tree) to QFX_PC_INSTALL_DIR of COMPONENT.
function(qfx_install_pkg_config file component)
  install(CODE "set(QFX_PC_FILE \"${file}\")
set(QFX_PC_DIR \"${QFX_PC_INSTALL_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake\")" COMPONENT ${component})
endfunction()
