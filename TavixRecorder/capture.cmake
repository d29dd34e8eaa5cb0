# The screen-capture base and its three back ends.
target_sources(TavixRecorderCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Capture/CaptureFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/CaptureFailureLog.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVWinScreenCapture.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVWinScreenCapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVDXGIScreenCapture.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVDXGIScreenCapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVDXScreenCapture.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVDXScreenCapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVGDIScreenCapture.h
  ${CMAKE_CURRENT_LIST_DIR}/Capture/KVGDIScreenCapture.cpp
)
target_link_libraries(TavixRecorderCore PUBLIC tavix_platform_display)
