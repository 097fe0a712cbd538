#pragma once

// The hash cache: the entry table kept between runs in a JSON file, the rule
// that decides when a stored hash may stand in for reading a file, and the
// small conversions (hash text, modification time) the other stages share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "twinsift/src/u128.h"

namespace twinsift {

// One stored file: size and modification time as the size scan saw them, and
// the hash text as read from the file (or as u128_to_hex wrote it).
struct CacheEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string hash;
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// Hashing that lets std::string keys be looked up by std::string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// Path key -> entry. Keys are exact texts: no case folding, no separator rules.
using EntryTable = std::unordered_map<std::string, CacheEntry, StringHash, std::equal_to<>>;

// The path keys of every listed path; the views point into the paths text.
using ListedPathSet = std::unordered_set<std::string_view>;

// The value of 32 hexadecimal digits (either case, white space around them
// ignored, an optional '+' in place of the first digit); nothing otherwise.
std::optional<U128> hex_to_u128(std::string_view text);

// Exactly 32 lowercase hexadecimal digits, zero-padded.
std::string u128_to_hex(U128 value);

// Milliseconds since the Unix epoch, rounded down; 0 for a time before 1970.
std::uint64_t mtime_ms_from_meta(const platform::FileMeta& meta);

// Parses a cache document strictly. Any deviation from the format (syntax,
// types, a missing or repeated field, a leading BOM, trailing text) or a
// version other than 1 gives an empty table.
EntryTable parse_cache(std::string_view text);

// Reads and parses the cache file; a missing, unreadable or invalid file
// gives an empty table. Never fails and prints nothing.
EntryTable load_cache(const std::string& path);

// The stored hash for a file when the table holds an entry for `key` with the
// same size and modification time whose hash text parses; nothing otherwise.
std::optional<U128> reusable_hash(const EntryTable& table, std::string_view key, std::uint64_t size,
                                  std::uint64_t mtime_ms);

// Stores a freshly computed hash under `key`, replacing any entry there.
void record_hash(EntryTable& table, std::string_view key, std::uint64_t size,
                 std::uint64_t mtime_ms, U128 hash);

// Removes every entry whose key is not listed.
void prune(EntryTable& table, const ListedPathSet& listed);

// The document text: two-space indentation, "{}" for an empty table, no final
// line feed. Entries come in the table's iteration order.
std::string encode_cache(const EntryTable& table);

// Creates the parent folders when the path has any, then writes the document
// in one write that creates or truncates the file. Returns the failing call's
// error.
tl::expected<void, platform::OsError> save_cache(const std::string& path, EntryTable entries);

}  // namespace twinsift
