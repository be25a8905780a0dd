# Checked builds for CI, each in a build folder of its own beside the ordinary one.
#
#   VURK_SANITIZE  "address,undefined" or "thread": every target of the build is instrumented,
#                  and the first fault ends the process (no recovery), so ctest sees it fail.
#   VURK_FUZZ      ON builds the libFuzzer harnesses of tests/fuzz and runs each as a test. It
#                  needs VURK_SANITIZE=address,undefined, so a harness reports what a fuzzer input
#                  does wrong, not only crashes.
#
# Both need clang: libFuzzer and the sanitizer runtimes come with clang's compiler-rt
# (libclang-rt-14-dev on Debian).
set(VURK_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
option(VURK_FUZZ "Build the fuzz harnesses and run them as tests" OFF)

if(VURK_FUZZ AND NOT VURK_SANITIZE STREQUAL "address,undefined")
  message(FATAL_ERROR "VURK_FUZZ needs -DVURK_SANITIZE=address,undefined")
endif()

if(VURK_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VURK_SANITIZE needs clang: configure with -DCMAKE_C_COMPILER=clang "
                        "-DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT VURK_SANITIZE MATCHES "^(address,undefined|thread)$")
    message(FATAL_ERROR "VURK_SANITIZE is \"${VURK_SANITIZE}\"; use address,undefined or thread")
  endif()
  set(vurk_sanitize_flags -fsanitize=${VURK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${vurk_sanitize_flags})
  add_link_options(${vurk_sanitize_flags})
  if(VURK_FUZZ)
    # The code under test gets libFuzzer's coverage hooks; only the harnesses link its main.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
