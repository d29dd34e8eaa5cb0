# The recording engine: the recording model, its rings and records, and the
# threads that capture, encode, mix and write a recording.
find_package(Boost REQUIRED)
target_sources(TavixRecorderCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProducerConsumerQueue.h
  ${CMAKE_CURRENT_LIST_DIR}/HighPrecisionMilliseconds.h
  ${CMAKE_CURRENT_LIST_DIR}/PcmData.h
  ${CMAKE_CURRENT_LIST_DIR}/ABGRData.h
  ${CMAKE_CURRENT_LIST_DIR}/ABGRData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecorderWorker.h
  ${CMAKE_CURRENT_LIST_DIR}/RecorderWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecorderWorkerThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStartAligner.h
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStartAligner.cpp
)
target_link_libraries(TavixRecorderCore
  PUBLIC Boost::boost mixta_capture
  PRIVATE mixta_audio_capture mixta_audio_processing)
