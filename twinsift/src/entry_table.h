#pragma once

// The entry table: the stored hash of each file by its path key, and the rule
// that decides when a stored hash may stand in for reading the file.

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
// writes is kept as its 16-byte value. The index grows with the entries
// stored, never ahead of them. Entries keep the order in which their keys
// first came.
class EntryTable {
 public:
  EntryTable() = default;
  EntryTable(std::initializer_list<std::pair<std::string_view, CacheEntry>> entries);
  EntryTable(EntryTable&&) noexcept = default;
  EntryTable& operator=(EntryTable&&) noexcept = default;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  std::size_t size() const { return m_records.size(); }
  bool empty() const { return m_records.empty(); }
  // Slots of the index: the smallest power of two, at least 16, that keeps
  // it at most three quarters full for the entries stored or reserved.
  std::size_t index_slots() const { return m_index.size(); }
  // Makes room for `n` entries, for a caller that knows they will come.
  void reserve(std::size_t n);

  std::optional<CacheEntry> find(std::string_view key) const;

  // Stores an entry read from a cache file under `key`, replacing any entry
  // there; the hash text is written back exactly as given. Throws
  // std::length_error for a key or text longer than an entry can hold.
  void store(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
             std::string_view hash_text);
  // Stores a computed hash, written back as u128_to_hex of it.
  void record(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, U128 hash);

  // The reuse rule: the stored hash when there is an entry under `key` with
  // this size and modification time whose hash text parses (hex_to_u128);
  // nothing otherwise. Looks at the entry after the last one found first, so
  // keys asked for in the order of the file cost no index look-up.
  std::optional<U128> reusable_hash(std::string_view key, std::uint64_t size,
                                    std::uint64_t mtime_ms) const;

  // Removes every entry whose key is not among `listed`.
  void keep_listed(std::span<const std::string_view> listed);

  // Calls fn(key, size, mtime_ms, hash_text) for every entry, in order.
  template <class Fn>
  void for_each(Fn&& fn) const;

  friend bool operator==(const EntryTable& a, const EntryTable& b);

 private:
  // The hash of an entry: its value, or (text_size != kValue) its own text.
  struct Record {
    const char* key = nullptr;
    std::uint32_t key_size = 0;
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
  // True when one more new key would make the index grow.
  bool full() const { return (m_records.size() + 1) * 4 > m_index.size() * 3; }
  // The record under `key`, or null.
  const Record* existing(std::string_view key) const;
  // The same, trying the record after the last one found first.
  const Record* existing_in_order(std::string_view key) const;
  const char* keep(std::string_view bytes);
  // A new index of `slots` slots: rebuilt from the records' keys (after
  // records moved), or grown from the old slots (records in place).
  void rebuild_index(std::size_t slots);
  void grow_index(std::size_t slots);

  std::vector<Record> m_records;
  std::vector<Slot> m_index;
  // Where existing_in_order looks first; a hint only, never a result.
  mutable std::size_t m_next = 0;
  // Blocks of key and hash-text bytes that never move.
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;
  std::size_t m_free_size = 0;
};

template <class Fn>
void EntryTable::for_each(Fn&& fn) const {
  char buffer[32];
  for (const Record& r : m_records) {
    fn(key_of(r), r.size, r.mtime_ms, text_of(r, buffer));
  }
}

}  // namespace twinsift
