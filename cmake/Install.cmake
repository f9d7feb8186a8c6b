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
install(EXPORT quorvalith_fx_targets NAMESPACE quorvalith_fx:: DESTINATION ${QFX_CMAKE_DIR}
        COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake INSTALL_DESTINATION ${QFX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake
        ${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake DESTINATION ${QFX_CMAKE_DIR}
        COMPONENT development)

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so an install to any prefix
# (cmake --install --prefix), a staged or packaged one and a moved tree all work with PKG_CONFIG_PATH.
set(qfx_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QFX_PC_TO_PREFIX /prefix/${qfx_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" QFX_PC_TO_PREFIX "${QFX_PC_TO_PREFIX}")
file(RELATIVE_PATH QFX_PC_LIBDIR /prefix /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH QFX_PC_INCLUDEDIR /prefix /prefix/${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fx.pc.in ${PROJECT_BINARY_DIR}/quorvalith_fx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fx.pc DESTINATION ${qfx_pc_dir} COMPONENT development)
