#include "twinsift/src/driver.h"

#include <exception>
#include <string_view>
#include <utility>

#include "common/platform.h"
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

void print_usage() {
  platform::write_stderr("usage: twinsift <paths_file> [cache_json]\n");
  platform::write_stderr(
      "  paths_file: UTF-8 text, one absolute path per line (empty lines skipped).\n");
  platform::write_stderr(
      "  cache_json: optional \xE2\x80\x94 stocke hash XXH3 par (chemin, taille, mtime) pour "
      "repasses rapides.\n");
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_usage();
    return 2;
  }
  const std::string& paths_file = args[0];
  const bool use_cache = args.size() >= 2 && !args[1].empty();
  const std::string cache_path = use_cache ? args[1] : std::string();

  // The cache is read before the paths file, even when that read then fails.
  EntryTable table = use_cache ? load_cache(cache_path) : EntryTable{};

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

  const std::vector<SizeCandidate> candidates = duplicate_size_candidates(paths);
  if (candidates.empty()) {
    const int code = print_document(kEmptyDocument);
    if (use_cache) {
      prune(table, paths.all());
      // Nothing was hashed, so a failed write loses nothing worth a message.
      (void)save_cache(cache_path, table);
    }
    return code;
  }

  // A cache keeps a whole-file hash for every candidate; without one, only
  // files that can have a twin are read whole.
  std::vector<HashedPair> pairs = use_cache ? hash_candidates(paths, candidates, table)
                                            : hash_duplicate_candidates(paths, candidates);

  if (use_cache) {
    prune(table, paths.all());
    auto saved = save_cache(cache_path, table);
    if (!saved) {
      platform::write_stderr("twinsift: cache write " + quote_path(cache_path) + ": " +
                             saved.error().text + "\n");
    }
  }

  std::string document;
  try {
    document = encode_output(Output{build_groups(std::move(pairs), paths)}, paths);
  } catch (const std::exception& e) {
    // Only running out of memory can stop the encoding.
    platform::write_stderr(std::string("twinsift: json: ") + e.what() + "\n");
    return 1;
  }
  document += '\n';
  return print_document(document);
}

}  // namespace twinsift
