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
  # The files are named in a list of their own, so that the command line,
  # which ninja shows when the check fails, stays one line; and a comment of
  # its own, which ninja shows instead while it runs.
  list(JOIN format_sources "\n" format_list)
  file(WRITE ${CMAKE_BINARY_DIR}/format-sources.txt "${format_list}")
  add_custom_target(format COMMAND ${CLANG_FORMAT} -i --files=${CMAKE_BINARY_DIR}/format-sources.txt
                    COMMENT "Formatting ${format_count} source files")
  add_custom_target(check-format
                    COMMAND ${CLANG_FORMAT} --dry-run --Werror
                            --files=${CMAKE_BINARY_DIR}/format-sources.txt
                    COMMENT "Checking the format of ${format_count} source files")
endif()
