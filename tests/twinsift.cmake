# twinsift: unit tests of its modules, and black-box tests of the program.
add_executable(twinsift_unit_test
  unit/twinsift_cache_file_test.cc
  unit/twinsift_device_queues_test.cc
  unit/twinsift_driver_test.cc
  unit/twinsift_entry_table_test.cc
  unit/twinsift_groups_test.cc
  unit/twinsift_hashing_test.cc
  unit/twinsift_paths_test.cc
  unit/twinsift_quote_test.cc
  unit/twinsift_read_policy_test.cc
  unit/twinsift_scan_test.cc
  unit/twinsift_selection_test.cc
  unit/twinsift_size_counts_test.cc
  unit/twinsift_u128_test.cc
  unit/twinsift_xxh3_test.cc
)
target_link_libraries(twinsift_unit_test PRIVATE twinsift_core test_support dep_xxhash
  project_warnings)
add_gtest_program(twinsift_unit COMMAND twinsift_unit_test)

add_executable(twinsift_blackbox_test blackbox/twinsift_blackbox_test.cc)
target_link_libraries(twinsift_blackbox_test PRIVATE test_support dep_xxhash project_warnings)
set(twinsift_may_skip)
if(NOT WIN32)
  set(twinsift_may_skip TwinsiftTest.InputsTooLargeForMemory
    TwinsiftTest.StatusLineDrawnAndErasedAtATerminal)
endif()
add_gtest_program(twinsift_blackbox COMMAND twinsift_blackbox_test $<TARGET_FILE:twinsift>
  MAY_SKIP ${twinsift_may_skip})
