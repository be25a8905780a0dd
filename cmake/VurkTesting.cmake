# vurk_add_test(<name> SOURCES <files...> [LIBS <targets...>] [DISPLAY] [ENV <VAR=value...>])
# One test executable per area. Every gtest case becomes its own ctest entry (and so its own
# process), discovered when ctest runs rather than at build time. DISPLAY runs it under xvfb-run.
# Beside them, one entry "<name>.in_process" (label in_process) runs the whole executable in one
# process with its cases shuffled, so a case cannot pass only because it has a process to itself.
function(vurk_add_test name)
  cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${T_LIBS})
  # The environment and the display travel as a launcher around the test executable, so they
  # hold for the discovery run as well and a list of variables stays whole.
  set(launcher "")
  if(T_DISPLAY)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    list(APPEND launcher ${XVFB_RUN} -a)
  endif()
  if(T_ENV)
    list(APPEND launcher env ${T_ENV})
  endif()
  if(launcher)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  add_test(NAME ${name}.in_process COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.in_process PROPERTIES LABELS in_process TIMEOUT 1200)
endfunction()

# vurk_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(vurk_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark Threads::Threads ${B_LIBS})
endfunction()
