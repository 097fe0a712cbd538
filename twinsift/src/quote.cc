#include "twinsift/src/quote.h"

#include <cstdio>

#include "common/text.h"

namespace twinsift {

std::string quote_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  while (!path.empty()) {
    const text::Decoded d = text::decode_one(path);
    const std::string_view bytes = path.substr(0, d.length);
    path.remove_prefix(d.length);
    switch (d.c) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (!d.valid) {
      // A path is shown as its text, in which every invalid sequence has
      // become U+FFFD; its bytes must not reach the message.
      out += "\xEF\xBF\xBD";
    } else if (!text::is_printable(d.c) || text::is_grapheme_extend(d.c)) {
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d.c));
      out.append(buf, static_cast<std::size_t>(n));
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

}  // namespace twinsift
