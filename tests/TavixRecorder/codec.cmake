tavix_add_test(argb_converter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Codec/argb_converter_test.cpp LIBS TavixRecorderCore)
tavix_add_test(ffmpeg_encodec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Codec/ffmpeg_encodec_test.cpp LIBS TavixRecorderCore)
tavix_add_test(qsv_h264_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Codec/qsv_h264_test.cpp LIBS TavixRecorderCore)
tavix_add_test(mem_h264_sample_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Codec/mem_h264_sample_test.cpp LIBS TavixRecorderCore)
