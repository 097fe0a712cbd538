#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/platform.h"

namespace test_support {
namespace {

std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}

std::string host_to_native(std::string s) {
#ifdef _WIN32
  // Wine maps the host's root folder to drive Z:.
  if (!s.empty() && s[0] == '/') {
    for (char& c : s) {
      if (c == '/') {
        c = '\\';
      }
    }
    s = "Z:" + s;
  }
#endif
  return s;
}

}  // namespace

std::filesystem::path from_utf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string to_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("lxts-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) {
      m_path = candidate;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(std::string_view name) const {
  return to_utf8(m_path / from_utf8(name));
}

void write_bytes(const std::string& utf8_path, std::string_view bytes) {
  std::ofstream f(from_utf8(utf8_path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    throw std::runtime_error("cannot write " + utf8_path);
  }
}

std::string read_bytes(const std::string& utf8_path) {
  std::ifstream f(from_utf8(utf8_path), std::ios::binary);
  if (!f) {
    throw std::runtime_error("cannot read " + utf8_path);
  }
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string xxh3_128_hex(std::string_view bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint64_t half : {d.high64, d.low64}) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      out += kDigits[(half >> shift) & 0xF];
    }
  }
  return out;
}

ShellRun run_after_shell_setup(const std::string& setup, const std::string& program,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit) {
  std::vector<std::string> shell_args = {"-c", setup + "\nexec \"$0\" \"$@\"", program};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ShellRun run;
  auto result = platform::run_process("/bin/sh", shell_args, time_limit);
  if (!result) {
    run.err = "cannot start /bin/sh: " + result.error().text;
    return run;
  }
  run.exit_code = result->timed_out ? -1 : result->exit_code;
  run.out = std::move(result->out);
  run.err = std::move(result->err);
  return run;
}

const std::vector<std::string>& program_args() {
  return args_storage();
}

}  // namespace test_support

int main(int argc, char** argv) {
  platform::init_process();
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    test_support::args_storage().push_back(test_support::host_to_native(argv[i]));
  }
  return RUN_ALL_TESTS();
}
