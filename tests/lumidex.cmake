# Unit tests of lumidex_core, one program per module.
foreach(module models report date_utils exiftool mediainfo orchestrator cli)
  add_executable(lumidex_${module}_test unit/lumidex_${module}_test.cc)
  target_link_libraries(lumidex_${module}_test PRIVATE lumidex_core test_support project_warnings)
  add_test(NAME lumidex_${module}_test COMMAND lumidex_${module}_test)
endforeach()
