/*
 * Runs the program on its arguments as UTF-8 and turns an exception that escapes the run into one
 * message on standard error and exit code 101.
 */
#include <exception>

#include "common/platform.h"
#include "common/pool.h"
#include "twinsift/src/driver.h"
#include "twinsift/src/messages.h"

int main(int argc, char** argv) {
  platform::init_process();
  try {
    return twinsift::run(platform::utf8_arguments(argc, argv));
  } catch (const pool::StartError& e) {
    twinsift::print_message({twinsift::Message::Kind::RuntimeStart, {}, e.what()});
    return 101;
  } catch (const std::exception& e) {
    twinsift::print_message({twinsift::Message::Kind::Internal, {}, e.what()});
    return 101;
  }
}
