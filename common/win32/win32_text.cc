#include "common/win32/win32_text.h"

#include "common/text.h"

namespace platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::wstring& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The splitting rules treat a run of backslashes literally unless it ends at a
// double quote, where each pair stands for one backslash; a quote of our own
// (the closing one, or an escaped one) therefore doubles the run before it.
void append_argument(std::wstring& out, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    out.append(arg);
    return;
  }
  out.push_back(L'"');
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const text::Decoded d = text::decode_one(utf8);
    append_utf16(out, d.c);
    utf8.remove_prefix(d.length);
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = static_cast<char16_t>(utf16[i]);
    if (is_high_surrogate(c) && i + 1 < utf16.size() &&
        is_low_surrogate(static_cast<char16_t>(utf16[i + 1]))) {
      const char32_t low = static_cast<char16_t>(utf16[++i]);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      c = kReplacement;
    }
    text::append_utf8(out, c);
  }
  return out;
}

std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  // The program name is split by a simpler rule (up to the next quote, with
  // no backslash escapes), so it is quoted as it is.
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const std::wstring& arg : args) {
    line.push_back(L' ');
    append_argument(line, arg);
  }
  return line;
}

}  // namespace platform::win32
