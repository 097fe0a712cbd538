#include <exception>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/pool.h"
#include "twinsift/src/driver.h"

int main(int argc, char** argv) {
  platform::init_process();
  try {
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    if (!args.empty()) {
      args.erase(args.begin());
    }
    return twinsift::run(args);
  } catch (const pool::StartError& e) {
    platform::write_stderr(std::string("twinsift: Failed building the Runtime: ") + e.what() +
                           "\n");
    return 101;
  } catch (const std::exception& e) {
    platform::write_stderr(std::string("twinsift: internal error: ") + e.what() + "\n");
    return 101;
  }
}
