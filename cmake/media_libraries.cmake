# The outside media libraries, looked up once for every part that uses them:
#   tavix_media_avcodec, tavix_media_avutil, tavix_media_avfilter,
#   tavix_media_swscale, tavix_media_swresample (FFmpeg), tavix_media_x264
#   (libx264) and tavix_media_libyuv.
# Each part links only the ones it calls.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

foreach(module avcodec avutil avfilter swscale swresample)
  pkg_check_modules(TAVIX_MEDIA_${module} REQUIRED IMPORTED_TARGET GLOBAL lib${module})
  add_library(tavix_media_${module} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(tavix_media_${module} INTERFACE PkgConfig::TAVIX_MEDIA_${module})
endforeach()

pkg_check_modules(TAVIX_MEDIA_x264 REQUIRED IMPORTED_TARGET GLOBAL x264)
add_library(tavix_media_x264 INTERFACE IMPORTED GLOBAL)
target_link_libraries(tavix_media_x264 INTERFACE PkgConfig::TAVIX_MEDIA_x264)

# libyuv ships no pkg-config file.
find_path(TAVIX_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(TAVIX_LIBYUV_LIBRARY yuv REQUIRED)
add_library(tavix_media_libyuv INTERFACE IMPORTED GLOBAL)
set_target_properties(tavix_media_libyuv PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TAVIX_LIBYUV_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${TAVIX_LIBYUV_LIBRARY}")
