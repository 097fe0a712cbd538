/*
 * Keeps cached hashes with file size and modification time, looked up by position in the paths
 * list. A position is mapped to its path's first occurrence, then through m_record_of to a record,
 * so repeated paths share one entry. A hash is held as a 128-bit number where its text allows,
 * else as text in blocks the table owns, and lookups give back either form.
 */
#include "twinsift/src/entry_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace twinsift {
namespace {

constexpr std::size_t kBlockSize = 1 << 18;

}  // namespace

// Fractions of a millisecond are cut off: 5 s and 1,999,999 ns give 5001. Times before 1970 become
// 0, since the result is unsigned.
std::uint64_t mtime_ms_from_meta(const platform::FileMeta& meta) {
  if (meta.mtime_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(meta.mtime_sec) * 1000u + meta.mtime_nsec / 1'000'000u;
}

bool trusted_entry(std::uint64_t mtime_ms, std::uint64_t written_ms) {
  // The first comparison keeps the unsigned subtraction from wrapping when mtime_ms is the later
  // time.
  return mtime_ms < written_ms && written_ms - mtime_ms >= kRacyMarginMs;
}

EntryTable::EntryTable(std::size_t listed, std::vector<RepeatedPath> repeats)
    : m_record_of(listed), m_repeats(std::move(repeats)) {
  // Room for an entry per listed path: pages the entries never reach are
  // never touched, and a table of a million grows without copying.
  m_records.reserve(listed - m_repeats.size());
}

PathIndex EntryTable::first_position(PathIndex path) const {
  if (m_repeats.empty() || path < m_repeats.front().position) {
    return path;
  }
  // The binary search relies on m_repeats being sorted by position.
  const auto it =
      std::lower_bound(m_repeats.begin(), m_repeats.end(), path,
                       [](const RepeatedPath& r, PathIndex p) { return r.position < p; });
  return it != m_repeats.end() && it->position == path ? it->first : path;
}

const EntryTable::Record* EntryTable::existing(PathIndex path) const {
  // Slots hold the record's index plus one, so that 0 can mean no entry.
  const std::uint32_t r = m_record_of.at(first_position(path));
  return r == 0 ? nullptr : &m_records[r - 1];
}

EntryTable::Record& EntryTable::record_for(PathIndex path) {
  const PathIndex first = first_position(path);
  std::uint32_t& r = m_record_of.at(first);
  if (r == 0) {
    m_records.push_back(Record{.path = first});
    r = static_cast<std::uint32_t>(m_records.size());
  }
  return m_records[r - 1];
}

// Packs text into the current block; when it does not fit, the block's rest is given up for a new
// block. Blocks stay in place as m_blocks grows, so earlier pointers remain good. No terminator is
// added.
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

void EntryTable::store(PathIndex path, std::uint64_t size, std::uint64_t mtime_ms,
                       std::string_view hash_text) {
  if (const auto value = written_hex_value(hash_text)) {
    record(path, size, mtime_ms, *value);
    return;
  }
  // A text_size of kValue marks a number, so text must stay shorter. Checking before record_for
  // means this throw leaves the table unchanged.
  if (hash_text.size() >= kValue) {
    throw std::length_error("cache hash text too long");
  }
  Record& r = record_for(path);
  r.size = size;
  r.mtime_ms = mtime_ms;
  r.text_size = static_cast<std::uint32_t>(hash_text.size());
  r.hash_hi = reinterpret_cast<std::uintptr_t>(keep(hash_text));
  r.hash_lo = 0;
}

void EntryTable::record(PathIndex path, std::uint64_t size, std::uint64_t mtime_ms, U128 hash) {
  Record& r = record_for(path);
  r.size = size;
  r.mtime_ms = mtime_ms;
  r.text_size = kValue;
  r.hash_hi = hash.hi;
  r.hash_lo = hash.lo;
}

// The view points into buffer for a number, else into the block whose address hash_hi holds, so
// buffer must outlive the view.
std::string_view EntryTable::text_of(const Record& r, char (&buffer)[32]) const {
  if (r.text_size == kValue) {
    write_hex(U128{r.hash_hi, r.hash_lo}, buffer);
    return {buffer, 32};
  }
  return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r.hash_hi)), r.text_size};
}

std::optional<CacheEntry> EntryTable::find(PathIndex path) const {
  const Record* r = existing(path);
  if (r == nullptr) {
    return std::nullopt;
  }
  char buffer[32];
  return CacheEntry{r->size, r->mtime_ms, std::string(text_of(*r, buffer))};
}

std::optional<U128> EntryTable::reusable_hash(PathIndex path, std::uint64_t size,
                                              std::uint64_t mtime_ms) const {
  const Record* r = existing(path);
  if (r == nullptr || r->size != size || r->mtime_ms != mtime_ms) {
    return std::nullopt;
  }
  return hash_of(*r);
}

// Size and time are not compared here, unlike in reusable_hash; the caller must already know the
// entry applies.
std::optional<U128> EntryTable::stored_hash(PathIndex path) const {
  const Record* r = existing(path);
  return r == nullptr ? std::nullopt : hash_of(*r);
}

std::optional<U128> EntryTable::hash_of(const Record& r) const {
  if (r.text_size == kValue) {
    return U128{r.hash_hi, r.hash_lo};
  }
  char buffer[32];
  return hex_to_u128(text_of(r, buffer));
}

bool operator==(const EntryTable& a, const EntryTable& b) {
  if (a.size() != b.size() || a.m_record_of.size() != b.m_record_of.size()) {
    return false;
  }
  // Only a's entries are looked up in b; the counts compared above catch an entry that b has in
  // addition.
  bool same = true;
  a.for_each(
      [&](PathIndex path, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
        if (same) {
          const auto other = b.find(path);
          same = other && other->size == size && other->mtime_ms == mtime_ms && other->hash == hash;
        }
      });
  return same;
}

}  // namespace twinsift
