# Saving and watching: conversion, recovery of interrupted recordings, and the
# disk-space and microphone watches.
tavix_add_test(process_movie_test SOURCES saving/process_movie_test.cpp LIBS TavixRecorderCore)
# The real remux runs the converter linked beside the programs.
add_dependencies(process_movie_test tavix_converttools)
tavix_add_test(recording_status_record_test SOURCES saving/recording_status_record_test.cpp
               LIBS TavixRecorderCore)
tavix_add_test(recovery_flow_test SOURCES saving/recovery_flow_test.cpp LIBS TavixRecorderCore)
tavix_add_test(hdd_watchdog_test SOURCES saving/hdd_watchdog_test.cpp LIBS TavixRecorderCore)
tavix_add_test(microphone_monitor_test SOURCES saving/microphone_monitor_test.cpp
               LIBS TavixRecorderCore)
tavix_add_test(saving_startup_test SOURCES saving/saving_startup_test.cpp LIBS TavixRecorderCore)
add_dependencies(saving_startup_test TavixRecorder)
