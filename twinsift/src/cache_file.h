#pragma once

// The hash cache file: the JSON document that keeps the entry table between
// runs, read at the start of a run and written at its end.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json_reader.h"
#include "common/platform.h"
#include "twinsift/src/entry_table.h"
#include "twinsift/src/paths.h"

namespace twinsift {

// Parses a cache document written at `written_ms` (the cache file's
// modification time) strictly into a table for `paths`, keeping the entries
// of listed paths that are trusted then (trusted_entry) only. Any deviation
// from the format (syntax, types, a missing or repeated field, a leading
// BOM, trailing text) or a version other than 1 gives an empty table.
EntryTable parse_cache(std::string_view text, const PathList& paths, std::uint64_t written_ms);

// The same for a document read piece by piece from `source`.
EntryTable parse_cache(json_reader::Source source, const PathList& paths, std::uint64_t written_ms);

// The cache file opened for load_cache; nothing when it cannot be (missing,
// no access, not a regular file).
std::optional<platform::InputFile> open_cache(const std::string& path);

// Reads and parses the opened cache file for `paths`, as written at the
// file's modification time; no file, or an unreadable, invalid or too large
// one, gives an empty table. Never fails, prints nothing.
EntryTable load_cache(std::optional<platform::InputFile> file, const PathList& paths);

// The document text: two-space indentation, "{}" for an empty table, no final
// line feed. Entries come in the table's order, each under its path's text.
std::string encode_cache(const EntryTable& table, const PathList& paths);

// Whether a file that begins with `head` may be replaced by a cache document:
// it is empty or white space, or its first byte after white space and an
// optional UTF-8 byte-order mark is '{' or '[' (a cache document in either
// form, also a damaged one). `head` may be any leading part of the file.
bool replaceable_by_cache(std::string_view head);

// Why save_cache wrote nothing, or not all.
struct SaveError {
  enum class Kind {
    Os,             // a call failed; `detail` is its error text
    NotACacheFile,  // the path names a file that is no cache: left unchanged
    NotAFolder,     // `detail` names a file that stands where a folder must
    Encoding,       // the document could not be built; `detail` says why
  };
  Kind kind = Kind::Os;
  std::string detail;
};

// Creates the parent folders when the path has any, then writes the document,
// formatted piece by piece into one buffer that is written whenever it fills,
// to a file created or truncated once. An existing file that
// replaceable_by_cache refuses is left as it is. The written file's
// modification time is then set to `looked_at`, the moment before the run
// first looked at the files its entries describe: so an entry is trusted
// later only for a file last modified clearly before anything of it was
// read, and no edit made while the run read it can share its time. (Where
// the time cannot be set, the file keeps the time of its writing.)
tl::expected<void, SaveError> save_cache(const std::string& path, const EntryTable& entries,
                                         const PathList& paths,
                                         std::chrono::system_clock::time_point looked_at);

}  // namespace twinsift
