#include "twinsift/src/cache.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <xxhash.h>

#include "common/json_reader.h"
#include "common/json_text.h"
#include "common/text.h"

namespace twinsift {
namespace {

using json_reader::Token;

// A number that must be a non-negative integer of at most `max`.
std::optional<std::uint64_t> read_unsigned(json_reader::Reader& reader, std::uint64_t max) {
  if (reader.next() != Token::Number) {
    return std::nullopt;
  }
  const auto value = json_reader::plain_u64(reader.text());
  if (!value || *value > max) {
    return std::nullopt;
  }
  return value;
}

// One entry into `entry`, as an object with each field once (other members
// skipped) or as the array [size, mtime_ms, hash]; `first` is its opening
// token. False when it is neither.
bool read_entry(json_reader::Reader& reader, Token first, CacheEntry& entry) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto read_hash = [&] {
    if (reader.next() != Token::String) {
      return false;
    }
    entry.hash.assign(reader.text());
    return true;
  };
  if (first == Token::BeginArray) {
    const auto size = read_unsigned(reader, kMax);
    const auto mtime_ms = size ? read_unsigned(reader, kMax) : std::nullopt;
    if (!mtime_ms || !read_hash() || reader.next() != Token::EndArray) {
      return false;
    }
    entry.size = *size;
    entry.mtime_ms = *mtime_ms;
    return true;
  }
  if (first != Token::BeginObject) {
    return false;
  }
  bool has_size = false;
  bool has_mtime = false;
  bool has_hash = false;
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return false;
    }
    const std::string_view name = reader.text();
    if (name == "size" || name == "mtime_ms") {
      bool& seen = name == "size" ? has_size : has_mtime;
      std::uint64_t& field = name == "size" ? entry.size : entry.mtime_ms;
      const auto value = seen ? std::nullopt : read_unsigned(reader, kMax);
      if (!value) {
        return false;
      }
      field = *value;
      seen = true;
    } else if (name == "hash") {
      if (has_hash || !read_hash()) {
        return false;
      }
      has_hash = true;
    } else if (!reader.skip(reader.next())) {
      return false;
    }
  }
  return has_size && has_mtime && has_hash;
}

// The entries object; a repeated path key: the later entry wins.
bool read_entries(json_reader::Reader& reader, EntryTable& table) {
  if (reader.next() != Token::BeginObject) {
    return false;
  }
  // Reused for every entry: a million entries need no allocation each.
  std::string key;
  CacheEntry entry;
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return false;
    }
    key.assign(reader.text());
    if (!read_entry(reader, reader.next(), entry)) {
      return false;
    }
    table.insert_or_assign(key, entry.size, entry.mtime_ms, entry.hash);
  }
  return true;
}

// The whole document: {"version": .., "entries": {..}} with each of the two
// once and other members skipped, or the array [version, entries]; then
// nothing but white space. Gives the version.
std::optional<std::uint32_t> read_document(json_reader::Reader& reader, EntryTable& table) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::uint64_t> version;
  const Token first = reader.next();
  if (first == Token::BeginArray) {
    version = read_unsigned(reader, kMax32);
    if (!version || !read_entries(reader, table) || reader.next() != Token::EndArray) {
      return std::nullopt;
    }
  } else if (first == Token::BeginObject) {
    bool has_entries = false;
    for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
      if (t != Token::Key) {
        return std::nullopt;
      }
      const std::string_view name = reader.text();
      if (name == "version") {
        if (version || !(version = read_unsigned(reader, kMax32))) {
          return std::nullopt;
        }
      } else if (name == "entries") {
        if (has_entries || !read_entries(reader, table)) {
          return std::nullopt;
        }
        has_entries = true;
      } else if (!reader.skip(reader.next())) {
        return std::nullopt;
      }
    }
    if (!version || !has_entries) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (reader.next() != Token::End) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*version);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

constexpr std::size_t kBlockSize = 1 << 18;

// The value of each lowercase hexadecimal digit; 0xFF for any other byte.
constexpr std::array<std::uint8_t, 256> kLowerHex = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  }
  for (int c = 'a'; c <= 'f'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return table;
}();

// The value of a hash text in exactly the form u128_to_hex writes; nothing
// for any other text, which is then kept as it is.
std::optional<U128> written_form_value(std::string_view text) {
  if (text.size() != 32) {
    return std::nullopt;
  }
  std::uint64_t halves[2] = {0, 0};
  std::uint8_t any_bad = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t d = kLowerHex[static_cast<unsigned char>(text[i])];
    any_bad |= d & 0xF0;
    halves[i / 16] = (halves[i / 16] << 4) | (d & 0x0F);
  }
  if (any_bad != 0) {
    return std::nullopt;
  }
  return U128{halves[0], halves[1]};
}

// Formats the document into `out`, handing it to `flush` whenever it holds
// more than `piece` bytes (and once at the end).
template <class Flush>
void encode_cache_into(const EntryTable& table, std::string& out, std::size_t piece, Flush flush) {
  out += "{\n  \"version\": 1,\n  \"entries\": {";
  bool first = true;
  table.for_each(
      [&](std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        json_text::append_string(out, key);
        out += ": {\n      \"size\": ";
        append_u64(out, size);
        out += ",\n      \"mtime_ms\": ";
        append_u64(out, mtime_ms);
        out += ",\n      \"hash\": ";
        json_text::append_string(out, hash);
        out += "\n    }";
        if (out.size() >= piece) {
          flush(out);
        }
      });
  out += first ? "}\n}" : "\n  }\n}";
  flush(out);
}

}  // namespace

EntryTable::EntryTable(std::initializer_list<std::pair<std::string_view, CacheEntry>> entries) {
  reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    insert_or_assign(key, entry.size, entry.mtime_ms, entry.hash);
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
    rebuild_index(wanted);
  }
}

void EntryTable::rebuild_index(std::size_t capacity) {
  m_index.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    const Record& record = m_records[r];
    if (record.key == nullptr) {
      continue;
    }
    const std::uint32_t h = hash_key(key_of(record));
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
  if (m_index.empty() || (m_records.size() + 1) * 4 > m_index.size() * 3) {
    reserve(std::max<std::size_t>(m_records.size() * 2, 16));
  }
  const std::uint32_t h = hash_key(key);
  const std::size_t i = slot_of(key, h);
  if (m_index[i].record != 0) {
    return m_records[m_index[i].record - 1];
  }
  if (m_records.size() >= kValue - 1 || key.size() >= (1u << 31)) {
    throw std::length_error("cache table full");
  }
  Record& record = m_records.emplace_back();
  record.key = keep(key);
  record.key_size = static_cast<std::uint32_t>(key.size());
  m_index[i] = Slot{static_cast<std::uint32_t>(m_records.size()), h};
  ++m_live;
  return record;
}

void EntryTable::insert_or_assign(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                                  std::string_view hash_text) {
  if (const auto value = written_form_value(hash_text)) {
    insert_or_assign(key, size, mtime_ms, *value);
    return;
  }
  if (hash_text.size() >= kValue) {
    throw std::length_error("cache hash text too long");
  }
  Record& record = record_for(key);
  record.size = size;
  record.mtime_ms = mtime_ms;
  record.text_size = static_cast<std::uint32_t>(hash_text.size());
  record.hash_hi = reinterpret_cast<std::uintptr_t>(keep(hash_text));
  record.hash_lo = 0;
}

void EntryTable::insert_or_assign(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                                  U128 hash) {
  Record& record = record_for(key);
  record.size = size;
  record.mtime_ms = mtime_ms;
  record.text_size = kValue;
  record.hash_hi = hash.hi;
  record.hash_lo = hash.lo;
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

EntryTable::Record* EntryTable::existing(std::string_view key) {
  return const_cast<Record*>(std::as_const(*this).existing(key));
}

void EntryTable::note_listed(Record& record) {
  if (!record.listed) {
    record.listed = 1;
    ++m_listed;
  }
}

std::optional<CacheEntry> EntryTable::find(std::string_view key) const {
  const Record* r = existing(key);
  if (r == nullptr) {
    return std::nullopt;
  }
  char buffer[32];
  return CacheEntry{r->size, r->mtime_ms, std::string(text_of(*r, buffer))};
}

CacheEntry EntryTable::at(std::string_view key) const {
  auto entry = find(key);
  if (!entry) {
    throw std::out_of_range("no cache entry");
  }
  return std::move(*entry);
}

std::optional<U128> EntryTable::reusable_hash(std::string_view key, std::uint64_t size,
                                              std::uint64_t mtime_ms) const {
  const Record* r = existing(key);
  if (r == nullptr || r->size != size || r->mtime_ms != mtime_ms) {
    return std::nullopt;
  }
  if (r->text_size == kValue) {
    return U128{r->hash_hi, r->hash_lo};
  }
  char buffer[32];
  return hex_to_u128(text_of(*r, buffer));
}

EntryTable::Record* EntryTable::existing_in_order(std::string_view key) {
  // A list hashed in the order of the file it was saved to finds its keys
  // one after another; only a key out of order needs the index.
  if (m_next < m_records.size() && m_records[m_next].key != nullptr &&
      key_of(m_records[m_next]) == key) {
    return &m_records[m_next++];
  }
  Record* r = existing(key);
  if (r != nullptr) {
    m_next = static_cast<std::size_t>(r - m_records.data()) + 1;
  }
  return r;
}

std::optional<U128> EntryTable::claim_reusable(std::string_view key, std::uint64_t size,
                                               std::uint64_t mtime_ms) {
  Record* r = existing_in_order(key);
  if (r == nullptr) {
    return std::nullopt;
  }
  note_listed(*r);
  if (r->size != size || r->mtime_ms != mtime_ms) {
    return std::nullopt;
  }
  if (r->text_size == kValue) {
    return U128{r->hash_hi, r->hash_lo};
  }
  char buffer[32];
  return hex_to_u128(text_of(*r, buffer));
}

void EntryTable::record_listed(std::string_view key, std::uint64_t size, std::uint64_t mtime_ms,
                               U128 hash) {
  insert_or_assign(key, size, mtime_ms, hash);
  note_listed(*existing(key));
}

void EntryTable::keep_only(std::span<const std::string_view> keys) {
  if (m_listed == m_live) {
    return;
  }
  std::vector<bool> kept(m_records.size());
  std::size_t kept_count = 0;
  for (const std::string_view key : keys) {
    const Record* r = existing(key);
    if (r != nullptr && !kept[static_cast<std::size_t>(r - m_records.data())]) {
      kept[static_cast<std::size_t>(r - m_records.data())] = true;
      ++kept_count;
    }
  }
  if (kept_count == m_live) {
    return;
  }
  // Removed entries leave their bytes in the blocks; a table is pruned once.
  std::size_t out = 0;
  m_listed = 0;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    if (kept[r]) {
      m_records[out] = m_records[r];
      m_listed += m_records[out].listed;
      ++out;
    }
  }
  m_records.resize(out);
  m_live = out;
  m_next = 0;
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

namespace {

// The table of a document `size` bytes long (about, for the room reserved).
EntryTable parse_cache(json_reader::Reader& reader, std::uint64_t size) {
  EntryTable table;
  // A cache written by this program holds about 100 bytes beside each key.
  table.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size / 128, 1 << 22)));
  if (read_document(reader, table) != 1u) {
    return {};
  }
  return table;
}

}  // namespace

EntryTable parse_cache(std::string_view text) {
  json_reader::Reader reader(text);
  return parse_cache(reader, text.size());
}

EntryTable parse_cache(json_reader::Source source, std::uint64_t size) {
  json_reader::Reader reader(std::move(source));
  return parse_cache(reader, size);
}

EntryTable load_cache(const std::string& path) {
  // A FIFO or a device is no cache: reading it could wait for ever or never
  // end, and opening it is refused at once.
  auto file = platform::InputFile::open(path);
  if (!file) {
    return {};
  }
  // Read in pieces as the parser goes: a cache of a million entries is some
  // 160 MB, which never needs to be in memory whole. The reader takes only
  // well-formed UTF-8, so no separate check is needed.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  json_reader::Source source = [&file](std::string& buffer) {
    const std::size_t before = buffer.size();
    buffer.resize(before + kPiece);
    auto got = file->read(std::as_writable_bytes(std::span(buffer).subspan(before)));
    buffer.resize(before + (got ? *got : 0));
    if (!got) {
      return json_reader::Piece::Failed;
    }
    return *got == 0 ? json_reader::Piece::End : json_reader::Piece::More;
  };
  try {
    return parse_cache(std::move(source), file->size());
  } catch (const std::exception&) {
    // A cache too large to hold is as unusable as a broken one.
    return {};
  }
}

std::optional<U128> reusable_hash(const EntryTable& table, std::string_view key, std::uint64_t size,
                                  std::uint64_t mtime_ms) {
  return table.reusable_hash(key, size, mtime_ms);
}

void record_hash(EntryTable& table, std::string_view key, std::uint64_t size,
                 std::uint64_t mtime_ms, U128 hash) {
  table.insert_or_assign(key, size, mtime_ms, hash);
}

void prune(EntryTable& table, std::span<const std::string_view> listed) {
  table.keep_only(listed);
}

std::string encode_cache(const EntryTable& table) {
  std::string out;
  std::string text;
  encode_cache_into(table, out, std::size_t{1} << 20, [&](std::string& piece) {
    text += piece;
    piece.clear();
  });
  return text;
}

tl::expected<void, platform::OsError> save_cache(const std::string& path,
                                                 const EntryTable& entries) {
  const std::string parent = platform::parent_path(path);
  if (!parent.empty()) {
    auto made = platform::create_directories(parent);
    if (!made) {
      return tl::unexpected(made.error());
    }
  }
  // A million entries make a document of some 160 MB; it goes out in pieces
  // of one buffer rather than whole, so it never sits in memory beside the
  // table.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string buffer;
  try {
    buffer.reserve(kPiece + 4096);
  } catch (const std::exception& e) {
    return tl::unexpected(platform::OsError{0, std::string("json: ") + e.what()});
  }
  auto file = platform::OutputFile::create(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  tl::expected<void, platform::OsError> written;
  encode_cache_into(entries, buffer, kPiece, [&](std::string& piece) {
    if (written) {
      written = file->write(piece);
    }
    piece.clear();
  });
  if (!written) {
    return written;
  }
  return file->close();
}

}  // namespace twinsift
