#pragma once

// The hash cache: the entry table kept between runs in a JSON file, and the
// rule that decides when a stored hash may stand in for reading a file.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/json_reader.h"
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

// Path key -> entry. Keys are exact texts: no case folding, no separator
// rules. Built for a million entries: keys and unusual hash texts live in
// large blocks, an entry takes 48 bytes and the index (at most three quarters
// full, 8 bytes a slot) 11 to 22 more, and a hash in the form u128_to_hex
// writes is kept as its 16-byte value. Entries keep the order in which their
// keys first came.
class EntryTable {
 public:
  EntryTable() = default;
  EntryTable(std::initializer_list<std::pair<std::string_view, CacheEntry>> entries);
  EntryTable(EntryTable&&) noexcept = default;
  EntryTable& operator=(EntryTable&&) noexcept = default;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  std::size_t size() const { return m_live; }
  bool empty() const { return m_live == 0; }
  // Makes room for `n` entries without growing the index again.
  void reserve(std::size_t n);

  std::optional<CacheEntry> find(std::string_view key) const;
  // The entry under `key`; throws std::out_of_range when there is none.
  CacheEntry at(std::string_view key) const;

  // Stores an entry under `key`, replacing any entry there. The hash text
  // is written back exactly as given.
  void insert_or_assign(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                        std::string_view hash_text);
  // The same for a computed hash, written back as u128_to_hex of it.
  void insert_or_assign(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                        U128 hash);

  // The stored hash for a file when there is an entry under `key` with the
  // same size and modification time whose hash text parses; nothing
  // otherwise.
  std::optional<U128> reusable_hash(std::string_view key, std::uint64_t size,
                                    std::uint64_t mtime_ms) const;

  // As reusable_hash, for a key that is listed: noted, so that keep_only
  // need not look it up again.
  std::optional<U128> claim_reusable(std::string_view key, std::uint64_t size,
                                     std::uint64_t mtime_ms);
  // As insert_or_assign of a computed hash, for a key that is listed.
  void record_listed(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, U128 hash);

  // Removes every entry whose key is not among `keys`, which must hold every
  // key given to claim_reusable or record_listed. When all entries were
  // claimed or recorded that way, nothing needs looking up.
  void keep_only(std::span<const std::string_view> keys);

  // Calls fn(key, size, mtime_ms, hash_text) for every entry, in order.
  template <class Fn>
  void for_each(Fn&& fn) const;

  friend bool operator==(const EntryTable& a, const EntryTable& b);

 private:
  // The hash of an entry: its value, or (text_size != kValue) its own text.
  struct Record {
    const char* key = nullptr;  // null: removed
    std::uint32_t key_size : 31 = 0;
    std::uint32_t listed : 1 = 0;
    std::uint32_t text_size = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    std::uint64_t hash_hi = 0;  // the value, or the text's address
    std::uint64_t hash_lo = 0;
  };
  static constexpr std::uint32_t kValue = 0xFFFFFFFFu;
  // One index slot: the record's position + 1 (0: empty) and the key's hash.
  struct Slot {
    std::uint32_t record = 0;
    std::uint32_t key_hash = 0;
  };

  static std::uint32_t hash_key(std::string_view key);
  std::string_view key_of(const Record& r) const { return {r.key, r.key_size}; }
  std::string_view text_of(const Record& r, char (&buffer)[32]) const;
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t slot_of(std::string_view key, std::uint32_t key_hash) const;
  Record& record_for(std::string_view key);
  // The record under `key`, or null.
  Record* existing(std::string_view key);
  // The same, trying the record after the last one found first.
  Record* existing_in_order(std::string_view key);
  const Record* existing(std::string_view key) const;
  void note_listed(Record& record);
  const char* keep(std::string_view bytes);
  void rebuild_index(std::size_t capacity);

  std::vector<Record> m_records;
  std::vector<Slot> m_index;
  std::size_t m_live = 0;
  std::size_t m_listed = 0;
  // Where existing_in_order looks first.
  std::size_t m_next = 0;
  // Blocks of key and hash-text bytes that never move.
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;
  std::size_t m_free_size = 0;
};

template <class Fn>
void EntryTable::for_each(Fn&& fn) const {
  char buffer[32];
  for (const Record& r : m_records) {
    if (r.key != nullptr) {
      fn(key_of(r), r.size, r.mtime_ms, text_of(r, buffer));
    }
  }
}

// The path keys of every listed path.
using ListedPathSet = std::vector<std::string_view>;

// Parses a cache document strictly. Any deviation from the format (syntax,
// types, a missing or repeated field, a leading BOM, trailing text) or a
// version other than 1 gives an empty table.
EntryTable parse_cache(std::string_view text);

// The same for a document read piece by piece from `source` (`size`: about
// its length, for the room reserved).
EntryTable parse_cache(json_reader::Source source, std::uint64_t size);

// Reads and parses the cache file; a missing, unreadable, non-regular,
// invalid or too large file gives an empty table. Never fails, prints nothing.
EntryTable load_cache(const std::string& path);

// The stored hash for a file under the reuse rule (EntryTable::reusable_hash).
std::optional<U128> reusable_hash(const EntryTable& table, std::string_view key, std::uint64_t size,
                                  std::uint64_t mtime_ms);

// Stores a freshly computed hash under `key`, replacing any entry there.
void record_hash(EntryTable& table, std::string_view key, std::uint64_t size,
                 std::uint64_t mtime_ms, U128 hash);

// Removes every entry whose key is not listed.
void prune(EntryTable& table, std::span<const std::string_view> listed);

// The document text: two-space indentation, "{}" for an empty table, no final
// line feed. Entries come in the table's order.
std::string encode_cache(const EntryTable& table);

// Creates the parent folders when the path has any, then writes the document,
// formatted piece by piece into one buffer that is written whenever it fills,
// to a file created or truncated once. Returns the failing call's error.
tl::expected<void, platform::OsError> save_cache(const std::string& path,
                                                 const EntryTable& entries);

}  // namespace twinsift
