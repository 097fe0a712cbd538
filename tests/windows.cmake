# Tests of the Win32 platform layer; in the cross build they run under Wine.
if(NOT WIN32)
  return()
endif()

# The child the process tests start: wmain, so it sees the C runtime's own
# split of the command line beside CommandLineToArgvW's.
add_executable(win32_child win32/child.cc)
target_link_libraries(win32_child PRIVATE common project_warnings)
target_link_options(win32_child PRIVATE -municode)

add_executable(platform_win32_test unit/platform_win32_test.cc)
target_link_libraries(platform_win32_test PRIVATE test_support common project_warnings)
add_test(NAME platform_win32 COMMAND platform_win32_test $<TARGET_FILE:win32_child>)
set_tests_properties(platform_win32 PROPERTIES TIMEOUT 300)

# Both programs with file names that no ANSI code page holds.
add_executable(unicode_paths_test win32/unicode_paths_test.cc)
target_link_libraries(unicode_paths_test PRIVATE test_support dep_json dep_xxhash project_warnings)
add_dependencies(unicode_paths_test twinsift lumidex tool_stub)
add_test(NAME unicode_paths
  COMMAND unicode_paths_test $<TARGET_FILE:twinsift> $<TARGET_FILE:lumidex>
          $<TARGET_FILE:tool_stub>)
set_tests_properties(unicode_paths PROPERTIES TIMEOUT 300)
