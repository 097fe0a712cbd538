# Checked builds for the tests and the fuzzers, native only:
#   -DSANITIZE=address,undefined   ASan + UBSan (LeakSanitizer included)
#   -DSANITIZE=thread              TSan
#   -DBUILD_FUZZERS=ON             the libFuzzer targets in fuzz/ (clang only);
#                                  SANITIZE defaults to address,undefined there
# The flags apply to every target defined after this file is included, so the
# libraries, the programs, the test programs and the stub are built alike.
# GoogleTest comes prebuilt from Debian: it is not instrumented, which ASan,
# UBSan and TSan allow, and _GLIBCXX_ASSERTIONS below does not change the ABI.
set(SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(BUILD_FUZZERS AND NOT SANITIZE)
  set(SANITIZE address,undefined CACHE STRING "" FORCE)
endif()
if(NOT SANITIZE)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "SANITIZE and BUILD_FUZZERS are for native builds only")
endif()
if(BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BUILD_FUZZERS needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

set(sanitize_flags -fsanitize=${SANITIZE})
if(BUILD_FUZZERS)
  # Coverage feedback for libFuzzer in all code; only the fuzz targets link
  # libFuzzer itself (-fsanitize=fuzzer in fuzz/CMakeLists.txt).
  list(APPEND sanitize_flags -fsanitize=fuzzer-no-link)
endif()
# Every report ends the process, so no finding can pass as a warning.
add_compile_options(${sanitize_flags} -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Whatever the build type: -O1 builds fast and runs fast enough, and keeps
# stack traces close to the source; line tables give them file and line.
add_compile_options(-O1 -gline-tables-only)
# Bounds checks in the standard library's containers, strings and views,
# which ASan cannot see inside one allocation.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(${sanitize_flags})
