# Saving and watching: the TS-to-MP4 conversion, the recovery of interrupted
# recordings, and the disk-space and microphone watches of a recording.
target_sources(TavixRecorderCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProcessMovie.h
  ${CMAKE_CURRENT_LIST_DIR}/ProcessMovie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStatusRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStatusRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDDWatchDog.h
  ${CMAKE_CURRENT_LIST_DIR}/HDDWatchDog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MicrophoneMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/MicrophoneMonitor.cpp
)
# The microphone watch polls the outside microphone library's list.
target_link_libraries(TavixRecorderCore PRIVATE mixta_capture)

# The converter the recorder runs is "converttools/ffmpeg" beside it: here a
# link to the system's FFmpeg program.
find_program(TAVIX_FFMPEG_PROGRAM ffmpeg REQUIRED)
set(TAVIX_CONVERTTOOLS_DIR ${CMAKE_BINARY_DIR}/bin/converttools)
add_custom_command(
  OUTPUT ${TAVIX_CONVERTTOOLS_DIR}/ffmpeg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVIX_CONVERTTOOLS_DIR}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${TAVIX_FFMPEG_PROGRAM} ${TAVIX_CONVERTTOOLS_DIR}/ffmpeg
  COMMENT "Linking converttools/ffmpeg to ${TAVIX_FFMPEG_PROGRAM}"
  VERBATIM)
add_custom_target(tavix_converttools ALL DEPENDS ${TAVIX_CONVERTTOOLS_DIR}/ffmpeg)
add_dependencies(TavixRecorder tavix_converttools)
