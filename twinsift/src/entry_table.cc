#include "twinsift/src/entry_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <xxhash.h>

namespace twinsift {
namespace {

constexpr std::size_t kBlockSize = 1 << 18;

// The value of a hash text in exactly the form u128_to_hex writes; nothing
// for any other text, which is then kept as it is.
std::optional<U128> written_form_value(std::string_view text) {
  if (text.size() != 32) {
    return std::nullopt;
  }
  const auto value = hex_to_u128(text);
  if (!value) {
    return std::nullopt;
  }
  char written[32];
  write_hex(*value, written);
  if (std::memcmp(written, text.data(), sizeof written) != 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

EntryTable::EntryTable(std::initializer_list<std::pair<std::string_view, CacheEntry>> entries) {
  reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    store(key, entry.size, entry.mtime_ms, entry.hash);
  }
}

std::uint32_t EntryTable::hash_key(std::string_view key) {
  return static_cast<std::uint32_t>(XXH3_64bits(key.data(), key.size()) >> 32);
}

void EntryTable::reserve(std::size_t n) {
  m_records.reserve(n);
  // At most three quarters of the slots in use.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(n + n / 3 + 1, 16));
  if (wanted > m_index.size()) {
    grow_index(wanted);
  }
}

void EntryTable::grow_index(std::size_t slots) {
  // The slots keep each key's hash, so no key is read or hashed again.
  const std::vector<Slot> old = std::exchange(m_index, std::vector<Slot>(slots));
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.record == 0) {
      continue;
    }
    std::size_t i = slot.key_hash & mask;
    while (m_index[i].record != 0) {
      i = (i + 1) & mask;
    }
    m_index[i] = slot;
  }
}

void EntryTable::rebuild_index(std::size_t slots) {
  m_index.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    const std::uint32_t h = hash_key(key_of(m_records[r]));
    std::size_t i = h & mask;
    while (m_index[i].record != 0) {
      i = (i + 1) & mask;
    }
    m_index[i] = Slot{static_cast<std::uint32_t>(r + 1), h};
  }
}

std::size_t EntryTable::slot_of(std::string_view key, std::uint32_t key_hash) const {
  const std::size_t mask = m_index.size() - 1;
  std::size_t i = key_hash & mask;
  for (;;) {
    const Slot& slot = m_index[i];
    if (slot.record == 0 ||
        (slot.key_hash == key_hash && key_of(m_records[slot.record - 1]) == key)) {
      return i;
    }
    i = (i + 1) & mask;
  }
}

const char* EntryTable::keep(std::string_view bytes) {
  static const char kEmpty = '\0';
  if (bytes.empty()) {
    return &kEmpty;
  }
  if (bytes.size() > m_free_size) {
    const std::size_t size = std::max(kBlockSize, bytes.size());
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_free = m_blocks.back().get();
    m_free_size = size;
  }
  char* kept = m_free;
  std::memcpy(kept, bytes.data(), bytes.size());
  m_free += bytes.size();
  m_free_size -= bytes.size();
  return kept;
}

EntryTable::Record& EntryTable::record_for(std::string_view key) {
  // Doubled only when full, so it never runs ahead of the entries stored.
  if (full()) {
    grow_index(std::max<std::size_t>(m_index.size() * 2, 16));
  }
  const std::uint32_t h = hash_key(key);
  const std::size_t i = slot_of(key, h);
  if (m_index[i].record != 0) {
    return m_records[m_index[i].record - 1];
  }
  if (m_records.size() >= kValue - 1 || key.size() >= kValue) {
    throw std::length_error("cache table full");
  }
  Record& record = m_records.emplace_back();
  record.key = keep(key);
  record.key_size = static_cast<std::uint32_t>(key.size());
  m_index[i] = Slot{static_cast<std::uint32_t>(m_records.size()), h};
  return record;
}

void EntryTable::store(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                       std::string_view hash_text) {
  if (const auto value = written_form_value(hash_text)) {
    record(key, size, mtime_ms, *value);
    return;
  }
  if (hash_text.size() >= kValue) {
    throw std::length_error("cache hash text too long");
  }
  Record& r = record_for(key);
  r.size = size;
  r.mtime_ms = mtime_ms;
  r.text_size = static_cast<std::uint32_t>(hash_text.size());
  r.hash_hi = reinterpret_cast<std::uintptr_t>(keep(hash_text));
  r.hash_lo = 0;
}

void EntryTable::record(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                        U128 hash) {
  Record& r = record_for(key);
  r.size = size;
  r.mtime_ms = mtime_ms;
  r.text_size = kValue;
  r.hash_hi = hash.hi;
  r.hash_lo = hash.lo;
}

std::string_view EntryTable::text_of(const Record& r, char (&buffer)[32]) const {
  if (r.text_size == kValue) {
    write_hex(U128{r.hash_hi, r.hash_lo}, buffer);
    return {buffer, 32};
  }
  return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r.hash_hi)), r.text_size};
}

const EntryTable::Record* EntryTable::existing(std::string_view key) const {
  if (m_index.empty()) {
    return nullptr;
  }
  const Slot& slot = m_index[slot_of(key, hash_key(key))];
  return slot.record == 0 ? nullptr : &m_records[slot.record - 1];
}

const EntryTable::Record* EntryTable::existing_in_order(std::string_view key) const {
  // A list hashed in the order of the file it was saved to finds its keys
  // one after another; only a key out of order needs the index.
  if (m_next < m_records.size() && key_of(m_records[m_next]) == key) {
    return &m_records[m_next++];
  }
  const Record* r = existing(key);
  if (r != nullptr) {
    m_next = static_cast<std::size_t>(r - m_records.data()) + 1;
  }
  return r;
}

std::optional<CacheEntry> EntryTable::find(std::string_view key) const {
  const Record* r = existing(key);
  if (r == nullptr) {
    return std::nullopt;
  }
  char buffer[32];
  return CacheEntry{r->size, r->mtime_ms, std::string(text_of(*r, buffer))};
}

std::optional<U128> EntryTable::reusable_hash(std::string_view key, std::uint64_t size,
                                              std::uint64_t mtime_ms) const {
  const Record* r = existing_in_order(key);
  if (r == nullptr || r->size != size || r->mtime_ms != mtime_ms) {
    return std::nullopt;
  }
  if (r->text_size == kValue) {
    return U128{r->hash_hi, r->hash_lo};
  }
  char buffer[32];
  return hex_to_u128(text_of(*r, buffer));
}

void EntryTable::keep_listed(std::span<const std::string_view> listed) {
  std::vector<bool> kept(m_records.size());
  std::size_t kept_count = 0;
  for (const std::string_view key : listed) {
    const Record* r = existing_in_order(key);
    if (r != nullptr && !kept[static_cast<std::size_t>(r - m_records.data())]) {
      kept[static_cast<std::size_t>(r - m_records.data())] = true;
      ++kept_count;
    }
  }
  m_next = 0;
  if (kept_count == m_records.size()) {
    return;
  }
  // Removed entries leave their bytes in the blocks; a table is pruned once.
  std::size_t out = 0;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    if (kept[r]) {
      m_records[out++] = m_records[r];
    }
  }
  m_records.resize(out);
  rebuild_index(m_index.size());
}

bool operator==(const EntryTable& a, const EntryTable& b) {
  if (a.size() != b.size()) {
    return false;
  }
  bool same = true;
  a.for_each(
      [&](std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
        if (same) {
          const auto other = b.find(key);
          same = other && other->size == size && other->mtime_ms == mtime_ms && other->hash == hash;
        }
      });
  return same;
}

}  // namespace twinsift
