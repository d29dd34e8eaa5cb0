# The transport-stream muxer of the recording's writer thread.
target_sources(TavixRecorderCore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TsMuxer.cpp)
