#include "twinsift/src/cache.h"

#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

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

// Fills the entry table straight from the parser's events, so a cache of a
// million entries never exists as a document tree. The reader is strict: a
// DOM would silently merge repeated fields, the events let us reject them.
class CacheSax {
 public:
  explicit CacheSax(EntryTable& table) : m_table(table) {}

  std::uint32_t version() const { return m_version; }

  bool null() { return scalar(Kind::Other, 0, nullptr); }
  bool boolean(bool) { return scalar(Kind::Other, 0, nullptr); }
  // Only numbers written with a minus sign arrive here; a sign is never valid.
  bool number_integer(nlohmann::json::number_integer_t) { return scalar(Kind::Other, 0, nullptr); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) {
    return scalar(Kind::Unsigned, v, nullptr);
  }
  // Fractions, exponents and integers too large for 64 bits.
  bool number_float(nlohmann::json::number_float_t, const std::string&) {
    return scalar(Kind::Other, 0, nullptr);
  }
  bool string(std::string& s) { return scalar(Kind::String, 0, &s); }
  bool binary(nlohmann::json::binary_t&) { return scalar(Kind::Other, 0, nullptr); }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Kind { Unsigned, String, Other };
  // What the next value is for.
  enum class Slot { Root, Version, Entries, Entry, Size, MtimeMs, Hash, Ignored, Invalid };
  enum class FrameKind { CacheObject, CacheArray, EntriesObject, EntryObject, EntryArray };
  struct Frame {
    FrameKind kind = FrameKind::CacheObject;
    Slot pending = Slot::Ignored;  // objects: the slot named by the last key
    unsigned index = 0;            // arrays: values seen so far
    unsigned seen = 0;             // objects: bit per known field
  };

  static unsigned bit(Slot s) { return 1u << static_cast<unsigned>(s); }

  Slot next_slot() const;
  void value_done();
  bool scalar(Kind kind, std::uint64_t u, std::string* s);
  bool start(bool is_object);
  bool end();
  bool push(FrameKind kind);
  void commit_entry();

  EntryTable& m_table;
  // The format nests three containers deep at most; anything deeper lies
  // inside an ignored member and is only counted.
  std::array<Frame, 3> m_frames{};
  std::size_t m_depth = 0;
  std::size_t m_skip_depth = 0;
  bool m_root_done = false;
  std::uint32_t m_version = 0;
  std::string m_key;
  CacheEntry m_entry;
};

CacheSax::Slot CacheSax::next_slot() const {
  if (m_depth == 0) {
    return m_root_done ? Slot::Invalid : Slot::Root;
  }
  const Frame& f = m_frames[m_depth - 1];
  switch (f.kind) {
    case FrameKind::CacheObject:
    case FrameKind::EntryObject:
      return f.pending;
    case FrameKind::CacheArray:
      return f.index == 0 ? Slot::Version : f.index == 1 ? Slot::Entries : Slot::Invalid;
    case FrameKind::EntriesObject:
      return Slot::Entry;
    case FrameKind::EntryArray:
      return f.index == 0   ? Slot::Size
             : f.index == 1 ? Slot::MtimeMs
             : f.index == 2 ? Slot::Hash
                            : Slot::Invalid;
  }
  return Slot::Invalid;
}

void CacheSax::value_done() {
  if (m_depth == 0) {
    m_root_done = true;
    return;
  }
  Frame& f = m_frames[m_depth - 1];
  ++f.index;
  f.pending = Slot::Ignored;
}

bool CacheSax::scalar(Kind kind, std::uint64_t u, std::string* s) {
  if (m_skip_depth > 0) {
    return true;
  }
  switch (next_slot()) {
    case Slot::Ignored:
      break;
    case Slot::Version:
      if (kind != Kind::Unsigned || u > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      m_version = static_cast<std::uint32_t>(u);
      break;
    case Slot::Size:
      if (kind != Kind::Unsigned) {
        return false;
      }
      m_entry.size = u;
      break;
    case Slot::MtimeMs:
      if (kind != Kind::Unsigned) {
        return false;
      }
      m_entry.mtime_ms = u;
      break;
    case Slot::Hash:
      if (kind != Kind::String) {
        return false;
      }
      m_entry.hash = std::move(*s);
      break;
    default:
      return false;
  }
  value_done();
  return true;
}

bool CacheSax::push(FrameKind kind) {
  m_frames[m_depth] = Frame{kind};
  ++m_depth;
  return true;
}

bool CacheSax::start(bool is_object) {
  if (m_skip_depth > 0) {
    ++m_skip_depth;
    return true;
  }
  switch (next_slot()) {
    case Slot::Ignored:
      m_skip_depth = 1;
      return true;
    case Slot::Root:
      return push(is_object ? FrameKind::CacheObject : FrameKind::CacheArray);
    case Slot::Entries:
      return is_object && push(FrameKind::EntriesObject);
    case Slot::Entry:
      m_entry = CacheEntry{};
      return push(is_object ? FrameKind::EntryObject : FrameKind::EntryArray);
    default:
      return false;
  }
}

bool CacheSax::key(std::string& k) {
  if (m_skip_depth > 0) {
    return true;
  }
  Frame& f = m_frames[m_depth - 1];
  Slot slot = Slot::Ignored;
  switch (f.kind) {
    case FrameKind::CacheObject:
      if (k == "version") {
        slot = Slot::Version;
      } else if (k == "entries") {
        slot = Slot::Entries;
      }
      break;
    case FrameKind::EntryObject:
      if (k == "size") {
        slot = Slot::Size;
      } else if (k == "mtime_ms") {
        slot = Slot::MtimeMs;
      } else if (k == "hash") {
        slot = Slot::Hash;
      }
      break;
    case FrameKind::EntriesObject:
      m_key = std::move(k);
      return true;
    default:
      return false;
  }
  if (slot != Slot::Ignored) {
    if ((f.seen & bit(slot)) != 0) {
      return false;
    }
    f.seen |= bit(slot);
  }
  f.pending = slot;
  return true;
}

void CacheSax::commit_entry() {
  // A repeated path key: the later entry wins.
  m_table.insert_or_assign(std::move(m_key), std::move(m_entry));
  m_key.clear();
  m_entry = CacheEntry{};
}

bool CacheSax::end() {
  if (m_skip_depth > 0) {
    if (--m_skip_depth == 0) {
      value_done();
    }
    return true;
  }
  const Frame f = m_frames[m_depth - 1];
  --m_depth;
  switch (f.kind) {
    case FrameKind::CacheObject:
      if (f.seen != (bit(Slot::Version) | bit(Slot::Entries))) {
        return false;
      }
      break;
    case FrameKind::CacheArray:
      if (f.index != 2) {
        return false;
      }
      break;
    case FrameKind::EntriesObject:
      break;
    case FrameKind::EntryObject:
      if (f.seen != (bit(Slot::Size) | bit(Slot::MtimeMs) | bit(Slot::Hash))) {
        return false;
      }
      commit_entry();
      break;
    case FrameKind::EntryArray:
      if (f.index != 3) {
        return false;
      }
      commit_entry();
      break;
  }
  value_done();
  return true;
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
  // The JSON library would skip a byte-order mark; the format has none. It
  // also takes a NUL byte for the end of the input, which would let trailing
  // text through; JSON allows no raw NUL anywhere.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return {};
  }
  EntryTable table;
  table.reserve(text.size() / 128);
  CacheSax sax(table);
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok || sax.version() != 1) {
    return {};
  }
  return table;
}

EntryTable load_cache(const std::string& path) {
  auto text = platform::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) {
    return {};
  }
  return parse_cache(*text);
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
