#pragma once

// Small fixtures shared by the test programs: a scoped temporary folder, file
// helpers and the paths of the programs under test.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh folder below the system's temporary folder, removed with its
// content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // path() / name as a UTF-8 string in the platform's native form.
  std::string file(std::string_view name) const;

 private:
  std::filesystem::path m_path;
};

// Makes `folder` the current folder of the test process, and so of the
// programs it starts, which then see relative paths there; the previous one
// comes back when the object goes away.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder)
      : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path m_previous;
};

// UTF-8 text <-> std::filesystem::path, independent of the locale.
std::filesystem::path from_utf8(std::string_view s);
std::string to_utf8(const std::filesystem::path& p);

void write_bytes(const std::string& utf8_path, std::string_view bytes);

// The texts, each followed by a line feed: a paths list.
std::string lines(const std::vector<std::string>& texts);
std::string read_bytes(const std::string& utf8_path);

// The one-shot XXH3-128 digest of `bytes` as 32 lower-case hex digits, high
// half first: what the duplicate finder must print for a file with these bytes.
std::string xxh3_128_hex(std::string_view bytes);

// `n` bytes of a fixed xorshift32 sequence: the same bytes on every run and
// platform, so digests of them can be written down in tests.
std::string pseudo_random_bytes(std::size_t n);

// True when this test program runs under a sanitizer, which reserves far
// more address space than a memory limit for a test can allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// True when this test program is built with AddressSanitizer (here always
// together with UndefinedBehaviorSanitizer). Their runtimes open files of
// their own (the vptr check, reports, the symbolizer), so a test that uses up
// every descriptor would only see them fail.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

// POSIX only: runs `program` with `args` from /bin/sh after the shell
// commands `setup` (such as "ulimit -n 32" or a redirection with exec), so
// that limits and streams change for that program alone.
struct ShellRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ShellRun run_after_shell_setup(const std::string& setup, const std::string& program,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit = std::chrono::minutes(5));

// POSIX only: runs `program` with `args` as run_after_shell_setup does, but
// with standard error on a new pseudo-terminal in raw mode (bytes arrive as
// written) while standard output stays a pipe. `err` holds what the terminal
// received, after anything the shell itself wrote to the pipe. Nothing when
// no pseudo-terminal can be opened.
std::optional<ShellRun> run_with_terminal_stderr(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit = std::chrono::minutes(5));

// What a terminal received from a program that keeps a status line, taken
// apart: the texts drawn (each "\r" and the text, padded with spaces over a
// longer one before it), whether the line was then erased ("\r", as many
// spaces as the last text is long, "\r"), and the bytes after that.
struct StatusLineBytes {
  std::vector<std::string> texts;
  bool erased = false;
  std::string after;
};
StatusLineBytes parse_status_line(std::string_view bytes);

// The positional arguments given to the test program after GoogleTest took its
// own (for black-box tests: the programs to run). Paths of the build host are
// turned into the platform's form (on Windows "/x/y" becomes "Z:\x\y").
const std::vector<std::string>& program_args();

// The documents the programs under test write are saved for the schema check
// that runs after the black-box tests (tests/schemas): when the environment
// variable TEST_DOCUMENTS_DIR names a folder, keep_document stores `bytes` as
// a new file in its subfolder `kind`, the name of the document's schema.
// Without the variable nothing is stored.
void keep_document(std::string_view kind, std::string_view bytes);

// The files one run of a program may write: add() each before the run; after
// it, keep_written() saves every one the run created or changed. A file the
// test itself put there before the run (not one an earlier run left) makes
// what the program writes from it partly the test's work: nothing is saved
// for it, nor for later runs that write it again.
class DocumentFiles {
 public:
  void add(std::string_view kind, const std::string& utf8_path);
  void keep_written() const;

 private:
  struct File {
    std::string kind;
    std::string path;
    std::optional<std::string> before;
  };
  std::vector<File> m_files;
};

}  // namespace test_support
