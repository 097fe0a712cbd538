# Warnings as errors for our own targets only; dependencies' headers are
# included as system headers and stay out of it.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
