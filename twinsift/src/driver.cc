#include "twinsift/src/driver.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/beside.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/status_line.h"
#include "common/text.h"
#include "common/version.h"
#include "twinsift/src/cache_file.h"
#include "twinsift/src/messages.h"
#include "twinsift/src/scan.h"
#include "twinsift/src/selection.h"

namespace twinsift {
namespace {

constexpr std::string_view kEmptyDocument = "{\"groups\":[]}\n";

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

// The document is the run's whole result: a standard output that cannot take
// it (a full disk, a closed pipe) makes the run a failure. False, with the
// message printed, when it could not take `text`.
bool write_out(std::string_view text) {
  if (auto written = platform::write_stdout(text); !written) {
    print_message({Message::Kind::StandardOutput, {}, std::move(written.error().text)});
    return false;
  }
  return true;
}

int print_document(std::string_view document) {
  return write_out(document) ? 0 : 1;
}

// A document in pieces, written in order.
int print_document(std::span<const std::string> pieces) {
  for (const std::string& piece : pieces) {
    if (!write_out(piece)) {
      return 1;
    }
  }
  return 0;
}

// The text that --help or --version asks for, when that is the only argument
// and names nothing on disk (a file of that name is a paths file like any).
std::optional<std::string> information_asked(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[1] != "--help" && args[1] != "--version") ||
      platform::file_meta(args[1])) {
    return std::nullopt;
  }
  if (args[1] == "--version") {
    return "twinsift " + std::string(version::kVersion) + "\n";
  }
  // The usage text's last line is French; the gloss after it says the same,
  // and that relative paths are read too.
  return "twinsift finds the listed files whose content is identical and prints their groups "
         "as JSON.\n" +
         usage_text() +
         "  The cache keeps each file's hash with its size and modification time, so that a\n"
         "  rerun reads only the files that changed. A relative path is taken from the\n"
         "  current folder.\n";
}

// The whole paths file as UTF-8 text, or the message that says why not.
tl::expected<std::string, Message> read_paths_text(const std::string& path) {
  auto read = platform::read_file(path);
  if (!read) {
    return tl::unexpected(Message{Message::Kind::CannotRead, path, std::move(read.error().text)});
  }
  if (!text::is_valid_utf8(*read)) {
    return tl::unexpected(
        Message{Message::Kind::CannotRead, path, "stream did not contain valid UTF-8"});
  }
  return std::move(*read);
}

// The compact document and its line feed, in pieces to write in order, or
// the message that says why not.
tl::expected<std::vector<std::string>, Message> build_document(std::vector<HashedPair> pairs,
                                                               const PathList& paths) {
  try {
    std::vector<std::string> document =
        encode_output(Output{build_groups(std::move(pairs), paths)}, paths);
    document.back() += '\n';
    return document;
  } catch (const std::exception& e) {
    // Only running out of memory can stop the encoding.
    return tl::unexpected(Message{Message::Kind::Json, {}, e.what()});
  }
}

// The end of a run that found no candidates: the empty document first, then
// the cache. Nothing was hashed, so a failed write loses nothing worth a
// message; a file left alone because it is no cache is another matter.
int finish_without_candidates(const PathList& paths, EntryTable* table,
                              const std::string& cache_path,
                              std::chrono::system_clock::time_point looked_at) {
  const int code = print_document(kEmptyDocument);
  if (table != nullptr) {
    auto saved = save_cache(cache_path, *table, paths, looked_at);
    if (!saved && saved.error().kind == SaveError::Kind::NotACacheFile) {
      print_message({Message::Kind::CacheWrite, cache_path, save_error_text(saved.error())});
    }
  }
  return code;
}

// The end of a run that hashed: the cache is written while the groups are
// found, and any message about it printed before the document.
int finish(std::vector<HashedPair> pairs, const PathList& paths, EntryTable* table,
           const std::string& cache_path, std::chrono::system_clock::time_point looked_at) {
  std::optional<pool::Beside<tl::expected<void, SaveError>>> saved;
  if (table != nullptr) {
    saved.emplace([&] { return save_cache(cache_path, *table, paths, looked_at); });
  }
  auto document = build_document(std::move(pairs), paths);
  if (saved && !saved->get()) {
    print_message({Message::Kind::CacheWrite, cache_path, save_error_text(saved->get().error())});
  }
  if (!document) {
    print_message(document.error());
    return 1;
  }
  return print_document(*document);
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

std::vector<HashedPair> hashes_with_cache(const PathList& paths,
                                          std::vector<SizeCandidate> candidates, EntryTable& table,
                                          progress::Stage* progress) {
  std::vector<HashedPair> pairs;
  {
    // The candidates to read are set apart, and the room of the others given
    // back, before any pair is made: a rerun over a million files would
    // otherwise hold every candidate and every pair at once.
    const std::vector<PathIndex> reused = take_reusable(table, candidates);
    candidates.shrink_to_fit();
    pairs.reserve(reused.size() + candidates.size());
    for (const PathIndex path : reused) {
      pairs.push_back({path, table.stored_hash(path).value()});
    }
  }
  std::vector<ReadJob> jobs = read_jobs(candidates);
  DeviceKinds kinds;
  const auto hashes = hash_files(paths, jobs, Extent::WholeFile, kinds, progress);
  // Done with: their room goes back before the pairs of the files read take
  // theirs.
  jobs = std::vector<ReadJob>();
  for (std::size_t j = 0; j < hashes.size(); ++j) {
    if (!hashes[j]) {
      continue;
    }
    const SizeCandidate& c = candidates[j];
    pairs.push_back({c.path, hashes[j]->hash});
    // A file that changed size since the scan may have changed again since
    // it was read: under the scan's size and time its hash would be reused
    // for content it was never computed from.
    if (hashes[j]->size_at_open == c.size) {
      table.record(c.path, c.size, c.mtime_ms, hashes[j]->hash);
    }
  }
  return pairs;
}

std::vector<HashedPair> hashes_without_cache(const PathList& paths,
                                             std::span<const SizeCandidate> candidates,
                                             progress::Stage* progress) {
  // The second stage reads each device as the first found it.
  DeviceKinds kinds;
  const auto first_blocks =
      hash_files(paths, read_jobs(candidates), Extent::FirstBlock, kinds, progress);
  Selection selection = select_by_first_block(candidates, first_blocks);
  const std::vector<ReadJob> jobs = read_jobs(candidates, selection.to_read);
  const auto hashes = hash_files(paths, jobs, Extent::WholeFile, kinds, progress);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (hashes[j]) {
      selection.pairs.push_back({jobs[j].path, hashes[j]->hash});
    }
  }
  return std::move(selection.pairs);
}

namespace {

// The stages over a paths list that is not empty, up to the printed
// document; gives the exit code. The cache, when one is in use, is read
// meanwhile: the size scan needs nothing of it.
int find_twins(const PathList& paths, const std::string& cache_path,
               std::optional<platform::InputFile> cache_file) {
  std::optional<pool::Beside<EntryTable>> cache;
  if (!cache_path.empty()) {
    cache.emplace([&] { return load_cache(std::move(cache_file), paths); });
  }
  progress::Stage stage;
  // Begun before the line starts, so that its first drawing, at once, has a
  // stage to show even in a run that ends before the next one.
  stage.begin(kSizeScanStage, paths.size());
  status_line::StatusLine status(platform::stderr_is_terminal(), stage, status_text);
  // Nothing is counted without a line to show it.
  progress::Stage* const counts = status.active() ? &stage : nullptr;
  // What the cache keeps of this run is as old as the first look at a file.
  const auto looked_at = std::chrono::system_clock::now();
  std::vector<SizeCandidate> candidates = duplicate_size_candidates(paths, counts);
  EntryTable* const table = cache ? &cache->get() : nullptr;
  if (candidates.empty()) {
    status.clear();
    return finish_without_candidates(paths, table, cache_path, looked_at);
  }
  // A cache keeps a whole-file hash for every candidate; without one, only
  // files that can have a twin are read whole.
  std::vector<HashedPair> pairs =
      table != nullptr ? hashes_with_cache(paths, std::move(candidates), *table, counts)
                       : hashes_without_cache(paths, candidates, counts);
  status.clear();
  return finish(std::move(pairs), paths, table, cache_path, looked_at);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    print_message({Message::Kind::Usage, {}, {}});
    return 2;
  }
  if (auto information = information_asked(args)) {
    return print_document(*information);
  }
  const std::string& paths_file = args[1];
  const std::string cache_path = args.size() >= 3 ? args[2] : std::string();

  // The cache file is opened before the paths file; its entries are read
  // once the list tells which of them can be used.
  std::optional<platform::InputFile> cache_file;
  if (!cache_path.empty()) {
    cache_file = open_cache(cache_path);
  }
  auto text = read_paths_text(paths_file);
  if (!text) {
    print_message(text.error());
    return 1;
  }
  const PathList paths(std::move(*text));
  if (paths.empty()) {
    return print_document(kEmptyDocument);
  }
  return find_twins(paths, cache_path, std::move(cache_file));
}

}  // namespace twinsift
