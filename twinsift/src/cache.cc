#include "twinsift/src/cache.h"

#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "common/json_reader.h"
#include "common/json_text.h"
#include "common/text.h"

namespace twinsift {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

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

// One entry, as an object with each field once (other members skipped) or as
// the array [size, mtime_ms, hash]; `first` is its opening token.
std::optional<CacheEntry> read_entry(json_reader::Reader& reader, Token first) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  CacheEntry entry;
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
      return std::nullopt;
    }
    entry.size = *size;
    entry.mtime_ms = *mtime_ms;
    return entry;
  }
  if (first != Token::BeginObject) {
    return std::nullopt;
  }
  bool has_size = false;
  bool has_mtime = false;
  bool has_hash = false;
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return std::nullopt;
    }
    const std::string_view name = reader.text();
    if (name == "size" || name == "mtime_ms") {
      bool& seen = name == "size" ? has_size : has_mtime;
      std::uint64_t& field = name == "size" ? entry.size : entry.mtime_ms;
      const auto value = seen ? std::nullopt : read_unsigned(reader, kMax);
      if (!value) {
        return std::nullopt;
      }
      field = *value;
      seen = true;
    } else if (name == "hash") {
      if (has_hash || !read_hash()) {
        return std::nullopt;
      }
      has_hash = true;
    } else if (!reader.skip(reader.next())) {
      return std::nullopt;
    }
  }
  if (!has_size || !has_mtime || !has_hash) {
    return std::nullopt;
  }
  return entry;
}

// The entries object; a repeated path key: the later entry wins.
bool read_entries(json_reader::Reader& reader, EntryTable& table) {
  if (reader.next() != Token::BeginObject) {
    return false;
  }
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return false;
    }
    std::string key(reader.text());
    auto entry = read_entry(reader, reader.next());
    if (!entry) {
      return false;
    }
    table.insert_or_assign(std::move(key), std::move(*entry));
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

}  // namespace

std::optional<U128> hex_to_u128(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.size() != 32) {
    return std::nullopt;
  }
  std::size_t i = t[0] == '+' ? 1 : 0;
  U128 v;
  for (; i < t.size(); ++i) {
    const int d = hex_digit_value(t[i]);
    if (d < 0) {
      return std::nullopt;
    }
    v.hi = (v.hi << 4) | (v.lo >> 60);
    v.lo = (v.lo << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string u128_to_hex(U128 value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kDigits[(value.hi >> (4 * i)) & 0xF];
    out[31 - i] = kDigits[(value.lo >> (4 * i)) & 0xF];
  }
  return out;
}

std::uint64_t mtime_ms_from_meta(const platform::FileMeta& meta) {
  if (meta.mtime_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(meta.mtime_sec) * 1000u + meta.mtime_nsec / 1'000'000u;
}

EntryTable parse_cache(std::string_view text) {
  EntryTable table;
  table.reserve(text.size() / 128);
  json_reader::Reader reader(text);
  if (read_document(reader, table) != 1u) {
    return {};
  }
  return table;
}

EntryTable load_cache(const std::string& path) {
  // A FIFO or a device is no cache: reading it could wait for ever or never
  // end. The reader takes only well-formed UTF-8, so no separate check is
  // needed.
  auto text = platform::read_file(path, platform::FileKind::RegularOnly);
  if (!text) {
    return {};
  }
  try {
    return parse_cache(*text);
  } catch (const std::bad_alloc&) {
    // A cache too large to hold is as unusable as a broken one.
    return {};
  }
}

std::optional<U128> reusable_hash(const EntryTable& table, std::string_view key, std::uint64_t size,
                                  std::uint64_t mtime_ms) {
  const auto it = table.find(key);
  if (it == table.end() || it->second.size != size || it->second.mtime_ms != mtime_ms) {
    return std::nullopt;
  }
  return hex_to_u128(it->second.hash);
}

void record_hash(EntryTable& table, std::string_view key, std::uint64_t size,
                 std::uint64_t mtime_ms, U128 hash) {
  CacheEntry entry{size, mtime_ms, u128_to_hex(hash)};
  const auto it = table.find(key);
  if (it != table.end()) {
    it->second = std::move(entry);
  } else {
    table.emplace(std::string(key), std::move(entry));
  }
}

void prune(EntryTable& table, const ListedPathSet& listed) {
  for (auto it = table.begin(); it != table.end();) {
    if (listed.contains(std::string_view(it->first))) {
      ++it;
    } else {
      it = table.erase(it);
    }
  }
}

std::string encode_cache(const EntryTable& table) {
  std::size_t estimate = 128;
  for (const auto& [key, entry] : table) {
    estimate += key.size() + entry.hash.size() + 112;
  }
  std::string out;
  out.reserve(estimate);
  out += "{\n  \"version\": 1,\n  \"entries\": {";
  bool first = true;
  for (const auto& [key, entry] : table) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    json_text::append_string(out, key);
    out += ": {\n      \"size\": ";
    append_u64(out, entry.size);
    out += ",\n      \"mtime_ms\": ";
    append_u64(out, entry.mtime_ms);
    out += ",\n      \"hash\": ";
    json_text::append_string(out, entry.hash);
    out += "\n    }";
  }
  out += first ? "}\n}" : "\n  }\n}";
  return out;
}

tl::expected<void, platform::OsError> save_cache(const std::string& path, EntryTable entries) {
  const std::string parent = platform::parent_path(path);
  if (!parent.empty()) {
    auto made = platform::create_directories(parent);
    if (!made) {
      return tl::unexpected(made.error());
    }
  }
  std::string text;
  try {
    text = encode_cache(entries);
  } catch (const std::exception& e) {
    // Only running out of memory can stop the encoding.
    return tl::unexpected(platform::OsError{0, std::string("json: ") + e.what()});
  }
  entries.clear();
  return platform::write_file(path, text);
}

}  // namespace twinsift
