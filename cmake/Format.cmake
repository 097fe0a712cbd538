find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
  file(GLOB_RECURSE format_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/common/*.h ${PROJECT_SOURCE_DIR}/common/*.cc
       ${PROJECT_SOURCE_DIR}/lumidex/*.h ${PROJECT_SOURCE_DIR}/lumidex/*.cc
       ${PROJECT_SOURCE_DIR}/twinsift/*.h ${PROJECT_SOURCE_DIR}/twinsift/*.cc
       ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cc
       ${PROJECT_SOURCE_DIR}/bench/*.cc
       ${PROJECT_SOURCE_DIR}/fuzz/*.h ${PROJECT_SOURCE_DIR}/fuzz/*.cc)
  list(LENGTH format_sources format_count)
  # A comment of its own: the command line, which ninja would show instead,
  # names every source file.
  add_custom_target(format COMMAND ${CLANG_FORMAT} -i ${format_sources}
                    COMMENT "Formatting ${format_count} source files")
  add_custom_target(check-format COMMAND ${CLANG_FORMAT} --dry-run --Werror ${format_sources}
                    COMMENT "Checking the format of ${format_count} source files")
endif()
