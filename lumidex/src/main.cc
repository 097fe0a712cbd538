#include <exception>
#include <string>

#include "common/platform.h"
#include "lumidex/src/cli.h"

int main(int argc, char** argv) {
  platform::init_process();
  try {
    return lumidex::run(platform::utf8_arguments(argc, argv));
  } catch (const std::exception& e) {
    // Nothing but running out of memory is expected to get here.
    lumidex::print_error_report({e.what(), {}});
    return 1;
  }
}
