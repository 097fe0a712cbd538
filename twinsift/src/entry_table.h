#pragma once

// The entry table: the stored hash of each listed file, and the rule that
// decides when a stored hash may stand in for reading the file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/u128.h"

namespace twinsift {

// A modification time as the table keeps it: milliseconds since the Unix
// epoch, rounded down; 0 for a time before 1970.
std::uint64_t mtime_ms_from_meta(const platform::FileMeta& meta);

// How long before the moment a cache was written a file must have been last
// modified for its stored entry to be trusted. A file system stamps times at
// its clock's tick (FAT every two seconds, many shares as coarsely), so an
// edit within the tick of the version that was hashed leaves the stored
// size and time as they were: a file and the cache file may each be stamped
// a tick off, FAT's two seconds each.
inline constexpr std::uint64_t kRacyMarginMs = 4000;

// Whether the entry of a file last modified at `mtime_ms` may be trusted in a
// cache written at `written_ms`: the file was last modified at least
// kRacyMarginMs before. Any later edit then has a later time of its own.
bool trusted_entry(std::uint64_t mtime_ms, std::uint64_t written_ms);

// One stored file: size and modification time as the size scan saw them, and
// the hash text as read from the file (or as u128_to_hex wrote it).
struct CacheEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string hash;
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// Listed path -> entry, for the paths of one list: a path's key is its text,
// so a path listed twice is one key, found from either position. Entries of
// paths not listed are never held. Built for a million entries: an entry
// takes 40 bytes and each listed position 4 more, a hash in the form
// u128_to_hex writes is kept as its 16-byte value and any other hash text in
// large blocks. Entries keep the order in which their keys first came.
class EntryTable {
 public:
  // A table for no path at all.
  EntryTable() = default;
  // An empty table for a list of `listed` paths, of which `repeats` repeat an
  // earlier position (PathKeys::repeats).
  EntryTable(std::size_t listed, std::vector<RepeatedPath> repeats);
  EntryTable(EntryTable&&) noexcept = default;
  EntryTable& operator=(EntryTable&&) noexcept = default;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  std::size_t size() const { return m_records.size(); }
  bool empty() const { return m_records.empty(); }

  // The entry of the path at `path`, or nothing.
  std::optional<CacheEntry> find(PathIndex path) const;

  // Stores an entry read from a cache file for the path at `path`, replacing
  // any entry of its key; the hash text is written back exactly as given.
  // Throws std::length_error for a text longer than an entry can hold.
  void store(PathIndex path, std::uint64_t size, std::uint64_t mtime_ms,
             std::string_view hash_text);
  // Stores a computed hash, written back as u128_to_hex of it.
  void record(PathIndex path, std::uint64_t size, std::uint64_t mtime_ms, U128 hash);

  // The reuse rule: the stored hash when the path at `path` has an entry with
  // this size and modification time whose hash text parses (hex_to_u128);
  // nothing otherwise.
  std::optional<U128> reusable_hash(PathIndex path, std::uint64_t size,
                                    std::uint64_t mtime_ms) const;

  // The hash of the path's entry when its text parses, whatever its size
  // and time: for a path that reusable_hash has let through.
  std::optional<U128> stored_hash(PathIndex path) const;

  // Calls fn(path, size, mtime_ms, hash_text) for every entry, in order;
  // `path` is the position where its key is listed first.
  template <class Fn>
  void for_each(Fn&& fn) const;

  friend bool operator==(const EntryTable& a, const EntryTable& b);

 private:
  // The hash of an entry: its value, or (text_size != kValue) its own text.
  struct Record {
    PathIndex path = 0;
    std::uint32_t text_size = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    std::uint64_t hash_hi = 0;  // the value, or the text's address
    std::uint64_t hash_lo = 0;
  };
  static constexpr std::uint32_t kValue = 0xFFFFFFFFu;

  // The position where the key of the path at `path` is listed first.
  PathIndex first_position(PathIndex path) const;
  const Record* existing(PathIndex path) const;
  Record& record_for(PathIndex path);
  std::string_view text_of(const Record& r, char (&buffer)[32]) const;
  // The value of the record's hash text, when it parses.
  std::optional<U128> hash_of(const Record& r) const;
  const char* keep(std::string_view bytes);

  std::vector<Record> m_records;
  // Per listed position, its record + 1 (0: none); only first positions.
  std::vector<std::uint32_t> m_record_of;
  std::vector<RepeatedPath> m_repeats;
  // Blocks of unusual hash texts that never move.
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;
  std::size_t m_free_size = 0;
};

template <class Fn>
void EntryTable::for_each(Fn&& fn) const {
  char buffer[32];
  for (const Record& r : m_records) {
    fn(r.path, r.size, r.mtime_ms, text_of(r, buffer));
  }
}

}  // namespace twinsift
