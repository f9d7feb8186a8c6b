# Install-time part of qfx_install_pkg_config (PkgConfigPaths.cmake): QFX_PC_FILE is the relocatable
# .pc file, QFX_PC_DIR its folder relative to the prefix. Under /usr or /usr/local its prefix line
# names the prefix; elsewhere it stays relative to the file's own place.
string(REGEX REPLACE "/+$" "" qfx_prefix "${CMAKE_INSTALL_PREFIX}")
set(qfx_pc "${QFX_PC_FILE}")
if(qfx_prefix MATCHES "^/usr(/local)?$")
  get_filename_component(qfx_name "${QFX_PC_FILE}" NAME)
  get_filename_component(qfx_dir "${QFX_PC_FILE}" DIRECTORY)
  file(READ "${QFX_PC_FILE}" qfx_text)
  string(REGEX REPLACE "^prefix=[^\n]*" "prefix=${qfx_prefix}" qfx_text "${qfx_text}")
  set(qfx_pc "${qfx_dir}/system-prefix/${qfx_name}")
  file(WRITE "${qfx_pc}" "${qfx_text}")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QFX_PC_DIR}" TYPE FILE FILES "${qfx_pc}")
