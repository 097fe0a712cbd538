#include <exception>

#include "common/platform.h"
#include "common/pool.h"
#include "lumidex/src/cli.h"

int main(int argc, char** argv) {
  platform::init_process();
  try {
    return lumidex::run(platform::utf8_arguments(argc, argv));
  } catch (const pool::StartError& e) {
    lumidex::print_error(lumidex::start_error(e.what()));
    return 101;
  } catch (const std::exception& e) {
    // An unexpected internal failure, such as running out of memory.
    lumidex::print_error({e.what(), {}});
    return 101;
  }
}
