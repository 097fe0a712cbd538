#include "twinsift/src/cache_file.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/document_head.h"
#include "common/json_reader.h"
#include "common/json_text.h"
#include "common/platform.h"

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

// The entries object: each entry of a listed path into the table, under the
// position where its key is listed first, when it is trusted in a document
// written at `written_ms`; a repeated path key: the later entry wins. Entries
// of paths not listed, or not trusted, are read, to check the document, and
// dropped: one that is not trusted is not written back either, since a
// rewrite would make it look older than it is.
bool read_entries(json_reader::Reader& reader, EntryTable& table, const PathKeys& keys,
                  std::uint64_t written_ms) {
  if (reader.next() != Token::BeginObject) {
    return false;
  }
  // Reused for every entry: a million entries need no allocation each.
  CacheEntry entry;
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return false;
    }
    const std::optional<PathIndex> listed = keys.find(reader.text());
    if (!read_entry(reader, reader.next(), entry)) {
      return false;
    }
    if (listed && trusted_entry(entry.mtime_ms, written_ms)) {
      table.store(*listed, entry.size, entry.mtime_ms, entry.hash);
    }
  }
  return true;
}

// The whole document: {"version": .., "entries": {..}} with each of the two
// once and other members skipped, or the array [version, entries]; then
// nothing but white space. Gives the version.
std::optional<std::uint32_t> read_document(json_reader::Reader& reader, EntryTable& table,
                                           const PathKeys& keys, std::uint64_t written_ms) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::uint64_t> version;
  const Token first = reader.next();
  if (first == Token::BeginArray) {
    version = read_unsigned(reader, kMax32);
    if (!version || !read_entries(reader, table, keys, written_ms) ||
        reader.next() != Token::EndArray) {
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
        if (has_entries || !read_entries(reader, table, keys, written_ms)) {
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

// Formats the document into `out`, handing it to `flush` whenever it holds
// more than `piece` bytes (and once at the end).
template <class Flush>
void encode_cache_into(const EntryTable& table, const PathList& paths, std::string& out,
                       std::size_t piece, Flush flush) {
  out += "{\n  \"version\": 1,\n  \"entries\": {";
  bool first = true;
  table.for_each(
      [&](PathIndex path, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        json_text::append_string(out, paths[path]);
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

// A table for the paths listed that holds no entry.
EntryTable empty_table(const PathList& paths) {
  return EntryTable(paths.size(), PathKeys(paths).take_repeats());
}

// The table of the document `reader` reads, for the paths listed; empty for
// any other version.
EntryTable read_table(json_reader::Reader& reader, const PathList& paths,
                      std::uint64_t written_ms) {
  PathKeys keys(paths);
  EntryTable table(paths.size(), keys.repeats());
  if (read_document(reader, table, keys, written_ms) != 1u) {
    return EntryTable(paths.size(), keys.take_repeats());
  }
  return table;
}

// The file that stands where a folder of `folder`'s path must be: `folder`
// itself or one of its ancestors; nothing when none is a file.
std::optional<std::string> file_in_the_way(std::string folder) {
  while (!folder.empty()) {
    if (auto meta = platform::file_meta(folder)) {
      if (meta->is_regular) {
        return folder;
      }
      return std::nullopt;
    }
    std::string up = platform::parent_path(folder);
    if (up == folder) {
      break;
    }
    folder = std::move(up);
  }
  return std::nullopt;
}

// Creates the folders the cache path needs.
tl::expected<void, SaveError> make_parent(const std::string& path) {
  const std::string parent = platform::parent_path(path);
  if (parent.empty()) {
    return {};
  }
  auto made = platform::create_directories(parent);
  if (made) {
    return {};
  }
  if (auto file = file_in_the_way(parent)) {
    return tl::unexpected(SaveError{SaveError::Kind::NotAFolder, std::move(*file)});
  }
  return tl::unexpected(SaveError{SaveError::Kind::Os, std::move(made.error().text)});
}

// Whether the file at `path` may be replaced: true when it cannot be opened
// (missing, or a failure that creating it reports better).
bool may_replace(const std::string& path) {
  const std::optional<std::string> head = document_head::read_head(path);
  return !head || replaceable_by_cache(*head);
}

}  // namespace

EntryTable parse_cache(std::string_view text, const PathList& paths, std::uint64_t written_ms) {
  json_reader::Reader reader(text);
  return read_table(reader, paths, written_ms);
}

EntryTable parse_cache(json_reader::Source source, const PathList& paths,
                       std::uint64_t written_ms) {
  json_reader::Reader reader(std::move(source));
  return read_table(reader, paths, written_ms);
}

std::optional<platform::InputFile> open_cache(const std::string& path) {
  // A FIFO or a device is no cache: reading it could wait for ever or never
  // end, and opening it is refused at once.
  auto file = platform::InputFile::open(path);
  if (!file) {
    return std::nullopt;
  }
  return std::move(*file);
}

EntryTable load_cache(std::optional<platform::InputFile> file, const PathList& paths) {
  if (!file) {
    return empty_table(paths);
  }
  // A time that cannot be had trusts nothing.
  const auto meta = file->meta();
  const std::uint64_t written_ms = meta ? mtime_ms_from_meta(*meta) : 0;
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
    json_reader::Reader reader(std::move(source));
    return read_table(reader, paths, written_ms);
  } catch (const std::exception&) {
    // A cache too large to hold is as unusable as a broken one.
    return empty_table(paths);
  }
}

std::string encode_cache(const EntryTable& table, const PathList& paths) {
  std::string out;
  std::string text;
  encode_cache_into(table, paths, out, std::size_t{1} << 20, [&](std::string& piece) {
    text += piece;
    piece.clear();
  });
  return text;
}

bool replaceable_by_cache(std::string_view head) {
  // Both forms of the document: the object, and the array of its values.
  const std::string_view start = document_head::content_start(head);
  return start.empty() || start.front() == '{' || start.front() == '[';
}

tl::expected<void, SaveError> save_cache(const std::string& path, const EntryTable& entries,
                                         const PathList& paths,
                                         std::chrono::system_clock::time_point looked_at) {
  if (auto made = make_parent(path); !made) {
    return made;
  }
  if (!may_replace(path)) {
    return tl::unexpected(SaveError{SaveError::Kind::NotACacheFile, {}});
  }
  // A million entries make a document of some 160 MB; it goes out in pieces
  // of one buffer rather than whole, so it never sits in memory beside the
  // table.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string buffer;
  try {
    buffer.reserve(kPiece + 4096);
  } catch (const std::exception& e) {
    return tl::unexpected(SaveError{SaveError::Kind::Encoding, e.what()});
  }
  auto file = platform::OutputFile::create(path);
  if (!file) {
    return tl::unexpected(SaveError{SaveError::Kind::Os, std::move(file.error().text)});
  }
  tl::expected<void, platform::OsError> written;
  encode_cache_into(entries, paths, buffer, kPiece, [&](std::string& piece) {
    if (written) {
      written = file->write(piece);
    }
    piece.clear();
  });
  if (written) {
    written = file->close();
  }
  if (!written) {
    return tl::unexpected(SaveError{SaveError::Kind::Os, std::move(written.error().text)});
  }
  // After the close: a network file system may stamp its own time when it
  // takes the last bytes.
  (void)platform::set_modified_time(path, looked_at);
  return {};
}

}  // namespace twinsift
