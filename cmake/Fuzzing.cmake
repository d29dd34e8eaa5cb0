# The fuzzing build: with TAVIX_FUZZ every file is compiled with clang's
# address and undefined-behaviour checks and libFuzzer's coverage
# instrumentation, and the targets of tests/fuzz become libFuzzer programs.
# Without it those targets replay their corpus as ordinary tests.
option(TAVIX_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)

if(TAVIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVIX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Undefined behaviour stops the run as a crash does, so libFuzzer keeps the
  # input.
  set(TAVIX_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${TAVIX_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(${TAVIX_SANITIZERS})
endif()
