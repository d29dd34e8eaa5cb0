# Capture cost: CPU time of the capture thread per second of captured sound,
# and allocations in its packet loop. Run build/bin/audio_capture_bench.
if(TARGET mixta_audio_capture)
  add_executable(audio_capture_bench ${CMAKE_CURRENT_LIST_DIR}/audio_capture/audio_capture_bench.cpp)
  target_link_libraries(audio_capture_bench PRIVATE mixta_audio_capture tavix_platform_audio)
endif()
