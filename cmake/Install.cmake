include(CMakePackageConfigHelpers)

set(QFX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvalith_fx)

install(TARGETS ${QFX_INSTALL_TARGETS} EXPORT quorvalith_fx_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvalith_fx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET quorvalith_fx_parallel)
  install(TARGETS quorvalith_fx_parallel EXPORT quorvalith_fx_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/quorvalith_fx_parallel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fx_parallel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
install(EXPORT quorvalith_fx_targets NAMESPACE quorvalith_fx:: DESTINATION ${QFX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake INSTALL_DESTINATION ${QFX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fxConfig.cmake
        ${PROJECT_BINARY_DIR}/quorvalith_fxConfigVersion.cmake DESTINATION ${QFX_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvalith_fx.pc.in ${PROJECT_BINARY_DIR}/quorvalith_fx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvalith_fx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
