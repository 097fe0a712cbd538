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
add_gtest_program(platform_win32 COMMAND platform_win32_test $<TARGET_FILE:win32_child>
  MAY_SKIP Win32Files.RegularFileRule Win32Process.ChildInheritsNoHandleButItsOwn)
get_property(parts GLOBAL PROPERTY platform_win32_parts)
set_tests_properties(${parts} PROPERTIES TIMEOUT 300)

# Both programs with file names that no ANSI code page holds.
add_executable(unicode_paths_test win32/unicode_paths_test.cc)
target_link_libraries(unicode_paths_test PRIVATE test_support dep_json dep_xxhash project_warnings)
add_dependencies(unicode_paths_test twinsift lumidex tool_stub)
add_test(NAME unicode_paths
  COMMAND unicode_paths_test $<TARGET_FILE:twinsift> $<TARGET_FILE:lumidex>
          $<TARGET_FILE:tool_stub>)
set_tests_properties(unicode_paths PROPERTIES TIMEOUT 300)

# Both programs' version resources, read back through version.dll.
add_executable(version_resource_test win32/version_resource_test.cc)
target_link_libraries(version_resource_test PRIVATE test_support version project_warnings)
target_compile_definitions(version_resource_test PRIVATE EXPECTED_VERSION="${PROJECT_VERSION}"
  EXPECTED_PRODUCT="${PROJECT_NAME}")
add_dependencies(version_resource_test lumidex twinsift)
add_test(NAME version_resource
  COMMAND version_resource_test $<TARGET_FILE:lumidex> $<TARGET_FILE:twinsift>)
