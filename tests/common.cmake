# Shared test fixtures; each test program links this and gets main() from it.
add_library(test_support STATIC support/test_support.cc)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC GTest::gtest common PRIVATE dep_xxhash project_warnings)

# A small program the platform tests start as a child; it is built for every
# platform the tests run on.
add_executable(child_helper support/child_helper.cc)
target_link_libraries(child_helper PRIVATE common project_warnings)

foreach(name text json_text json_reader pool status_line)
  add_executable(${name}_test unit/${name}_test.cc)
  target_link_libraries(${name}_test PRIVATE test_support project_warnings)
  add_test(NAME ${name}_test COMMAND ${name}_test)
endforeach()

add_executable(platform_test unit/platform_test.cc)
target_link_libraries(platform_test PRIVATE test_support project_warnings)
set(platform_may_skip FileMeta.FollowsLinks FileMeta.ModificationTimeBefore1970IsNegative
  StandardStreams.StderrIsATerminalOnlyWhenItIsOne)
if(NOT WIN32)
  list(APPEND platform_may_skip ResourceWait.AnOpenWithoutFreeDescriptorsWaitsOnlyForWhatIsOurs
    ResourceWait.AnOpenPausesForDescriptorsTakenOutsideTheLayer
    ResourceWait.AnAttemptThatThrowsIsNotLeftCounted
    KeptProcess.AnIdleOneIsEndedToMakeRoom
    ProcessSetup.OpenFileLimitIsRaisedToTheHardLimit)
endif()
add_gtest_program(platform_test COMMAND platform_test $<TARGET_FILE:child_helper>
  MAY_SKIP ${platform_may_skip})
# A time limit that fails to end a process tree shows up as this timeout, not
# as a run that hangs for the length of the helper's sleep.
get_property(parts GLOBAL PROPERTY platform_test_parts)
set_tests_properties(${parts} PROPERTIES TIMEOUT 240)
