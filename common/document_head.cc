/*
 * Reads a file's first bytes and finds where its content begins; returned views point into the
 * caller's text, which must outlive them.
 */
#include "common/document_head.h"

#include <cstddef>
#include <span>

#include "common/platform.h"

namespace document_head {

std::string_view skip_white(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  // substr would throw for npos, so text of white space alone is handled apart.
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view content_start(std::string_view head) {
  std::string_view rest = skip_white(head);
  if (rest.starts_with("\xEF\xBB\xBF")) {
    rest = skip_white(rest.substr(3));
  }
  return rest;
}

std::optional<std::string> read_head(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    return std::nullopt;
  }
  constexpr std::size_t kHead = 64 << 10;
  std::string head(kHead, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = file->read(std::as_writable_bytes(std::span(head).subspan(got)));
    // A failed read ends the loop as end of file does, keeping the bytes read so far, perhaps
    // none.
    if (!n || *n == 0) {
      break;
    }
    got += *n;
  }
  head.resize(got);
  return head;
}

}  // namespace document_head
