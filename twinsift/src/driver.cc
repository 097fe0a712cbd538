#include "twinsift/src/driver.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "common/platform.h"
#include "common/progress.h"
#include "common/status_line.h"
#include "common/text.h"
#include "twinsift/src/cache.h"
#include "twinsift/src/groups.h"
#include "twinsift/src/hashing.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/quote.h"
#include "twinsift/src/scan.h"

namespace twinsift {
namespace {

constexpr std::string_view kEmptyDocument = "{\"groups\":[]}\n";

// The document is the run's whole result: a standard output that cannot take
// it (a full disk, a closed pipe) makes the run a failure.
int print_document(std::string_view document) {
  if (auto written = platform::write_stdout(document); !written) {
    platform::write_stderr("twinsift: cannot write standard output: " + written.error().text +
                           "\n");
    return 1;
  }
  return 0;
}

// Decimal units, so the figures read as the unit names say.
struct ByteUnit {
  double size;
  const char* name;
};
constexpr std::array<ByteUnit, 4> kByteUnits = {
    {{1e3, "kB"}, {1e6, "MB"}, {1e9, "GB"}, {1e12, "TB"}}};

// The largest unit that `bytes` fills at least once; kB for less.
ByteUnit unit_for(double bytes) {
  ByteUnit unit = kByteUnits.front();
  for (const ByteUnit& u : kByteUnits) {
    if (bytes >= u.size) {
      unit = u;
    }
  }
  return unit;
}

// Work done on a thread of its own while the driver goes on with what does
// not need it; get() waits for the result (or throws what the work threw),
// and the destructor waits too. Without a thread the work is done at once.
template <class T>
class Beside {
 public:
  template <class Work>
  explicit Beside(Work work) {
    auto run = [this, work] {
      try {
        m_result = work();
      } catch (...) {
        m_failure = std::current_exception();
      }
    };
    try {
      m_thread = std::thread(run);
    } catch (const std::exception&) {
      run();
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { wait(); }

  T& get() {
    wait();
    if (m_failure) {
      std::rethrow_exception(m_failure);
    }
    return m_result;
  }

 private:
  void wait() {
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  T m_result{};
  std::exception_ptr m_failure;
  std::thread m_thread;
};

void print_usage() {
  platform::write_stderr("usage: twinsift <paths_file> [cache_json]\n");
  platform::write_stderr(
      "  paths_file: UTF-8 text, one absolute path per line (empty lines skipped).\n");
  platform::write_stderr(
      "  cache_json: optional \xE2\x80\x94 stocke hash XXH3 par (chemin, taille, mtime) pour "
      "repasses rapides.\n");
}

}  // namespace

std::string status_text(const progress::Figures& figures) {
  if (figures.name.empty()) {
    return {};
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string.
  std::string text = "twinsift: ";
  text += figures.name;
  text += ' ';
  text += std::to_string(figures.files_done);
  text += '/';
  text += std::to_string(figures.files_total);
  text += " files";
  if (figures.bytes_total == 0) {
    return text;
  }
  const auto total = static_cast<double>(figures.bytes_total);
  const ByteUnit unit = unit_for(total);
  text += ", ";
  text += status_line::decimal(static_cast<double>(figures.bytes_done) / unit.size);
  text += '/';
  text += status_line::decimal(total / unit.size);
  text += ' ';
  text += unit.name;
  // Over less than a second the rate says little.
  if (figures.seconds >= 1) {
    const double rate = static_cast<double>(figures.bytes_done) / figures.seconds;
    const ByteUnit rate_unit = unit_for(rate);
    text += ", ";
    text += status_line::decimal(rate / rate_unit.size);
    text += ' ';
    text += rate_unit.name;
    text += "/s";
  }
  return text;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_usage();
    return 2;
  }
  const std::string& paths_file = args[0];
  const bool use_cache = args.size() >= 2 && !args[1].empty();
  const std::string cache_path = use_cache ? args[1] : std::string();

  // The cache is read before the paths file, even when that read then fails:
  // its thread starts first, and a run that fails on the paths file waits for
  // it. The paths list and the size scan need nothing of it meanwhile.
  std::optional<Beside<EntryTable>> cache;
  if (use_cache) {
    cache.emplace([&cache_path] { return load_cache(cache_path); });
  }

  auto read = platform::read_file(paths_file);
  if (!read) {
    platform::write_stderr("twinsift: cannot read " + quote_path(paths_file) + ": " +
                           read.error().text + "\n");
    return 1;
  }
  if (!text::is_valid_utf8(*read)) {
    platform::write_stderr("twinsift: cannot read " + quote_path(paths_file) +
                           ": stream did not contain valid UTF-8\n");
    return 1;
  }
  const PathList paths(std::move(*read));
  if (paths.empty()) {
    return print_document(kEmptyDocument);
  }

  progress::Stage stage;
  // Begun before the line starts, so that its first drawing, at once, has a
  // stage to show even in a run that ends before the next one.
  stage.begin(kSizeScanStage, paths.size());
  status_line::StatusLine status(platform::stderr_is_terminal(), stage, status_text);
  // Nothing is counted without a line to show it.
  progress::Stage* const counts = status.active() ? &stage : nullptr;

  const std::vector<SizeCandidate> candidates = duplicate_size_candidates(paths, counts);
  if (candidates.empty()) {
    status.clear();
    const int code = print_document(kEmptyDocument);
    if (cache) {
      EntryTable& table = cache->get();
      prune(table, paths.all());
      // Nothing was hashed, so a failed write loses nothing worth a message.
      (void)save_cache(cache_path, table);
    }
    return code;
  }

  // A cache keeps a whole-file hash for every candidate; without one, only
  // files that can have a twin are read whole.
  std::vector<HashedPair> pairs = cache ? hash_candidates(paths, candidates, cache->get(), counts)
                                        : hash_duplicate_candidates(paths, candidates, counts);
  status.clear();

  // The cache is written while the groups are found; it is done, and any
  // message about it printed, before the document.
  std::optional<Beside<tl::expected<void, platform::OsError>>> saved;
  if (cache) {
    EntryTable& table = cache->get();
    prune(table, paths.all());
    saved.emplace([&] { return save_cache(cache_path, table); });
  }

  std::string document;
  std::optional<std::string> failure;
  try {
    document = encode_output(Output{build_groups(std::move(pairs), paths)}, paths);
    document += '\n';
  } catch (const std::exception& e) {
    // Only running out of memory can stop the encoding.
    failure = e.what();
  }
  if (saved && !saved->get()) {
    platform::write_stderr("twinsift: cache write " + quote_path(cache_path) + ": " +
                           saved->get().error().text + "\n");
  }
  if (failure) {
    platform::write_stderr("twinsift: json: " + *failure + "\n");
    return 1;
  }
  return print_document(document);
}

}  // namespace twinsift
