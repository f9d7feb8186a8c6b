include(CMakePackageConfigHelpers)

set(QFX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvalith_fx)

# Components (one Debian package each, see Packaging.cmake): "library" the shared library,
# "development" what building against it needs, "qfx" the host, "python" the binding.
install(TARGETS ${QFX_INSTALL_TARGETS} EXPORT quorvalith_fx_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvalith_fx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(TARGET quorvalith_fx_parallel)
  install(TARGETS quorvalith_fx_parallel EXPORT quorvalith_fx_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
  install(FILES ${PROJECT_SOURCE_DIR}/include/quorvalith_fx_parallel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT development)
endif()
install(EXPORT quorvalith_fx_targets NAMESPACE quorvalith_fx:: DESTINATION ${QFX_CMAKE_DIR}
        COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake INSTALL_DESTINATION ${QFX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake
        ${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake DESTINATION ${QFX_CMAKE_DIR}
        COMPONENT development)

# The pkg-config file finds its prefix from its own place (see PkgConfigPaths.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/PkgConfigPaths.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fx.pc.in ${PROJECT_BINARY_DIR}/quorvalith_fx.pc @ONLY)
qfx_install_pkg_config(${PROJECT_BINARY_DIR}/quorvalith_fx.pc development)
if(TARGET quorvalith_fx_parallel)
  qfx_install_pkg_config(${PROJECT_BINARY_DIR}/quorvalith_fx_parallel.pc development)
endif()
