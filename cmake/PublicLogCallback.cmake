# tavix_public_log_callback(<target> <subfolder>)
# Puts the log callback's header into the target's generated public include
# folder as <subfolder>/log_callback.h, so the library's public headers name
# the callback type without reaching into the platform layer.
function(tavix_public_log_callback target subfolder)
  configure_file(${PROJECT_SOURCE_DIR}/platform/log/log_callback.h
                 ${CMAKE_CURRENT_BINARY_DIR}/include/${subfolder}/log_callback.h COPYONLY)
endfunction()
