# Black-box tests of the lumidex program: it runs as built, against a stub that
# stands in for both outside tools, and on Linux also against the real tools.

# The stub, copied by the tests into a temporary bin_dir under both tool names.
add_executable(tool_stub stub/tool_stub.cc)
target_include_directories(tool_stub PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tool_stub PRIVATE dep_json project_warnings)
if(MINGW)
  # wmain keeps non-ANSI arguments; static linking leaves no runtime DLL to
  # find once the stub is copied away from the build folder.
  target_link_options(tool_stub PRIVATE -municode -static)
endif()

add_executable(lumidex_blackbox_test blackbox/lumidex_blackbox_test.cc)
target_link_libraries(lumidex_blackbox_test PRIVATE test_support dep_json project_warnings)
add_dependencies(lumidex_blackbox_test lumidex tool_stub)
set(lumidex_may_skip)
if(NOT WIN32)
  set(lumidex_may_skip LumidexStatusLine.DrawnAndErasedAtATerminal
    LumidexLeftovers.EndingLumidexAtATerminalErasesTheLine
    LumidexLimits.APathsFileTooLargeForMemoryIsAReadFailure
    LumidexLimits.RunningOutOfFileDescriptorsCostsNoFileItsRecord)
endif()
add_gtest_program(lumidex_blackbox
  COMMAND lumidex_blackbox_test $<TARGET_FILE:lumidex> $<TARGET_FILE:tool_stub>
  MAY_SKIP ${lumidex_may_skip})

# The real MediaInfo, ExifTool and ImageMagick exist only on the build host.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(lumidex_tools_test integration/lumidex_tools_test.cc)
  target_link_libraries(lumidex_tools_test PRIVATE test_support project_warnings)
  add_dependencies(lumidex_tools_test lumidex)
  # The media are made (and ExifTool's sample images fetched) once per build
  # folder.
  add_test(NAME lumidex_tools
    COMMAND lumidex_tools_test $<TARGET_FILE:lumidex> ${PROJECT_SOURCE_DIR}/scripts/make_bin_dir.sh
      ${PROJECT_SOURCE_DIR}/scripts/make-media.sh ${CMAKE_BINARY_DIR}/test-media)
endif()
