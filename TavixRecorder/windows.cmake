# The recorder's five windows, the pictures they show and the desktop pieces
# they use. The pictures are drawn at build time by a program of ours and
# compiled in as Qt resources.
include(${CMAKE_CURRENT_LIST_DIR}/artwork/pictures.cmake)

add_executable(tavix_draw_artwork artwork/draw_artwork.cpp)
target_link_libraries(tavix_draw_artwork PRIVATE Qt5::Gui)

set(TAVIX_ARTWORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/artwork)
list(TRANSFORM TAVIX_ARTWORK_PICTURES PREPEND ${TAVIX_ARTWORK_DIR}/ OUTPUT_VARIABLE tavix_artwork_files)
configure_file(artwork/artwork.qrc ${TAVIX_ARTWORK_DIR}/artwork.qrc COPYONLY)
add_custom_command(
  OUTPUT ${tavix_artwork_files}
  COMMAND tavix_draw_artwork ${TAVIX_ARTWORK_DIR}
  DEPENDS tavix_draw_artwork
  COMMENT "Drawing the windows' pictures"
  VERBATIM)
add_custom_command(
  OUTPUT ${TAVIX_ARTWORK_DIR}/qrc_artwork.cpp
  COMMAND Qt5::rcc --name artwork -o ${TAVIX_ARTWORK_DIR}/qrc_artwork.cpp ${TAVIX_ARTWORK_DIR}/artwork.qrc
  DEPENDS ${tavix_artwork_files} ${TAVIX_ARTWORK_DIR}/artwork.qrc
  VERBATIM)
set_source_files_properties(${TAVIX_ARTWORK_DIR}/qrc_artwork.cpp PROPERTIES SKIP_AUTOGEN ON)

target_sources(TavixRecorderCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ViewLifetime.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowArtwork.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowArtwork.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowPlacement.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowPlacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TavixRecorder.h
  ${CMAKE_CURRENT_LIST_DIR}/TavixRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessMoiveAnimation.h
  ${CMAKE_CURRENT_LIST_DIR}/ProcessMoiveAnimation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MicrophoneSelection.h
  ${CMAKE_CURRENT_LIST_DIR}/MicrophoneSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingTimer.h
  ${CMAKE_CURRENT_LIST_DIR}/RecordingTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TavixSystemTrayIcon.h
  ${CMAKE_CURRENT_LIST_DIR}/TavixSystemTrayIcon.cpp
  ${TAVIX_ARTWORK_DIR}/qrc_artwork.cpp)
target_link_libraries(TavixRecorderCore PUBLIC tavix_platform_ui)
