# The video encoders: libx264 through FFmpeg, Quick Sync through the Media SDK
# dispatcher, and the ARGB converter on libyuv in front of both.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVIX_CODEC_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
pkg_check_modules(TAVIX_CODEC_MFX REQUIRED IMPORTED_TARGET GLOBAL libmfx)
# libyuv ships no pkg-config file.
find_path(TAVIX_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(TAVIX_LIBYUV_LIBRARY yuv REQUIRED)
if(NOT TARGET tavix_codec_libyuv)
  add_library(tavix_codec_libyuv INTERFACE IMPORTED GLOBAL)
  set_target_properties(tavix_codec_libyuv PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TAVIX_LIBYUV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${TAVIX_LIBYUV_LIBRARY}")
endif()

target_sources(TavixRecorderCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Codec/ImageBuffer.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/MemH264Sample.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/MemH264Sample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Codec/VideoCodec.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/ArgbConverter.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/ArgbConverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Codec/FFmpegEncodec.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/FFmpegEncodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Codec/QsvEncodec.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/QsvEncodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Codec/VideoCodecChoice.h
  ${CMAKE_CURRENT_LIST_DIR}/Codec/VideoCodecChoice.cpp
)
target_link_libraries(TavixRecorderCore PUBLIC
  PkgConfig::TAVIX_CODEC_FFMPEG PkgConfig::TAVIX_CODEC_MFX tavix_codec_libyuv)
