# Shared test fixtures; each test program links this and gets main() from it.
add_library(test_support STATIC support/test_support.cc)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC GTest::gtest common PRIVATE project_warnings)
