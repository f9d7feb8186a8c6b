# GStreamer 1.x through pkg-config: the core, base and video libraries for elements, and the check
# library (GstHarness) for their tests.
#   GStreamer::GStreamer   gstreamer-1.0, gstreamer-base-1.0, gstreamer-video-1.0
#   GStreamer::check       gstreamer-check-1.0 (when present)
#   GStreamer_PLUGIN_DIR   where this GStreamer looks for its plugins
#   GStreamer_VERSION
if(NOT PKG_CONFIG_FOUND)
  find_package(PkgConfig)
endif()
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QFX_GST QUIET IMPORTED_TARGET GLOBAL gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0)
  pkg_check_modules(QFX_GST_CHECK QUIET IMPORTED_TARGET GLOBAL gstreamer-check-1.0)
  if(QFX_GST_FOUND)
    pkg_get_variable(GStreamer_PLUGIN_DIR gstreamer-1.0 pluginsdir)
    set(GStreamer_VERSION ${QFX_GST_gstreamer-1.0_VERSION})
  endif()
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GStreamer REQUIRED_VARS QFX_GST_LINK_LIBRARIES GStreamer_PLUGIN_DIR
                                  VERSION_VAR GStreamer_VERSION)
if(GStreamer_FOUND AND NOT TARGET GStreamer::GStreamer)
  add_library(GStreamer::GStreamer ALIAS PkgConfig::QFX_GST)
  if(QFX_GST_CHECK_FOUND)
    add_library(GStreamer::check ALIAS PkgConfig::QFX_GST_CHECK)
  endif()
endif()
