#include "common/json_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/text.h"

namespace json_reader {
namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// True when none of the eight bytes at `p` is a quote, a backslash, a
// control character or part of a multi-byte character.
bool plain_ascii(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Bytes below 0x20 borrow through the high bit when 0x20 is taken away;
  // bytes from 0x80 up have it set already.
  return ((x | ((x - 0x2020202020202020ULL) & ~x)) & kHigh) == 0 &&
         has_zero(x ^ (kOnes * '"')) == 0 && has_zero(x ^ (kOnes * '\\')) == 0;
}

}  // namespace

Token Reader::next() {
  for (;;) {
    const std::size_t pos = m_pos;
    const State state = m_state;
    m_short = false;
    const Token token = scan();
    if (!m_short || !m_source) {
      return token;
    }
    // The token may go on in text not read yet: scan it again with more.
    // Nothing a scan changes but the position and the state before it ends
    // up needing more text, so restoring those two undoes it.
    m_pos = pos;
    m_state = state;
    if (!refill()) {
      return m_state == State::Failed ? Token::Error : next();
    }
  }
}

bool Reader::refill() {
  // What comes before the token being scanned is done with.
  m_input.erase(0, m_pos);
  m_pos = 0;
  // At least as much again as the unfinished token holds: a token that
  // spans many pieces is then scanned again a few times, not once per piece.
  const std::size_t before = m_input.size();
  const std::size_t wanted = before + std::max<std::size_t>(before, 1);
  // Once the source has ended, what it gave is all there is.
  while (m_final == Piece::More && m_input.size() < wanted) {
    const std::size_t had = m_input.size();
    m_final = m_source(m_input);
    if (m_final == Piece::More && m_input.size() == had) {
      m_final = Piece::End;
    }
  }
  m_text = m_input;
  if (m_input.size() > before) {
    return true;
  }
  // The text is complete (or unusable): from now on its end is final.
  m_source = nullptr;
  if (m_final == Piece::Failed) {
    m_state = State::Failed;
  }
  return false;
}

Token Reader::scan() {
  skip_white_space();
  switch (m_state) {
    case State::Value:
      return value();
    case State::ArrayFirst:
      if (at(m_pos) == ']') {
        return close(false);
      }
      return value();
    case State::ObjectFirst:
      if (at(m_pos) == '}') {
        return close(true);
      }
      return key();
    case State::Key:
      return key();
    case State::CommaOrEnd: {
      const bool object = m_open.back();
      const int c = at(m_pos);
      if (c == ',') {
        ++m_pos;
        skip_white_space();
        return object ? key() : value();
      }
      if (c == (object ? '}' : ']')) {
        return close(object);
      }
      return fail();
    }
    case State::Done:
      return at(m_pos) == -1 ? Token::End : fail();
    case State::Failed:
      break;
  }
  return Token::Error;
}

bool Reader::skip(Token first) {
  if (first == Token::Error) {
    return false;
  }
  if (first != Token::BeginObject && first != Token::BeginArray) {
    return true;
  }
  const std::size_t depth = m_open.size() - 1;
  while (m_open.size() > depth) {
    if (next() == Token::Error) {
      return false;
    }
  }
  return true;
}

Token Reader::value() {
  switch (at(m_pos)) {
    case '{':
      ++m_pos;
      m_open.push_back(true);
      m_state = State::ObjectFirst;
      return Token::BeginObject;
    case '[':
      ++m_pos;
      m_open.push_back(false);
      m_state = State::ArrayFirst;
      return Token::BeginArray;
    case '"':
      if (!string()) {
        return fail();
      }
      after_value();
      return Token::String;
    case 't':
      return literal("true") ? Token::True : fail();
    case 'f':
      return literal("false") ? Token::False : fail();
    case 'n':
      return literal("null") ? Token::Null : fail();
    default:
      if (!number()) {
        return fail();
      }
      after_value();
      return Token::Number;
  }
}

Token Reader::key() {
  if (at(m_pos) != '"' || !string()) {
    return fail();
  }
  skip_white_space();
  if (at(m_pos) != ':') {
    return fail();
  }
  ++m_pos;
  m_state = State::Value;
  return Token::Key;
}

Token Reader::close(bool object) {
  ++m_pos;
  m_open.pop_back();
  after_value();
  return object ? Token::EndObject : Token::EndArray;
}

bool Reader::literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (at(m_pos + i) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  m_pos += word.size();
  after_value();
  return true;
}

void Reader::skip_white_space() {
  for (;;) {
    const int c = at(m_pos);
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      return;
    }
    ++m_pos;
  }
}

bool Reader::number() {
  const std::size_t start = m_pos;
  auto digits = [&] {
    const std::size_t from = m_pos;
    while (is_digit(at(m_pos))) {
      ++m_pos;
    }
    return m_pos > from;
  };
  if (at(m_pos) == '-') {
    ++m_pos;
  }
  if (at(m_pos) == '0') {
    ++m_pos;
  } else if (!digits()) {
    return false;
  }
  if (at(m_pos) == '.') {
    ++m_pos;
    if (!digits()) {
      return false;
    }
  }
  if (const int e = at(m_pos); e == 'e' || e == 'E') {
    ++m_pos;
    if (const int sign = at(m_pos); sign == '+' || sign == '-') {
      ++m_pos;
    }
    if (!digits()) {
      return false;
    }
  }
  m_value = m_text.substr(start, m_pos - start);
  return true;
}

// At the opening quote. Strings without escapes, by far the most common,
// are handed out as views of the text.
bool Reader::string() {
  const std::size_t start = ++m_pos;
  bool escaped = false;
  while (m_pos < m_text.size()) {
    // Eight plain ASCII bytes at a time while there is nothing to look at.
    if (!escaped && m_pos + 8 <= m_text.size() && plain_ascii(m_text.data() + m_pos)) {
      m_pos += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(m_text[m_pos]);
    if (b == '"') {
      if (!escaped) {
        m_value = m_text.substr(start, m_pos - start);
      } else {
        m_value = m_buffer;
      }
      ++m_pos;
      return true;
    }
    if (b == '\\') {
      if (!escaped) {
        m_buffer.assign(m_text.substr(start, m_pos - start));
        escaped = true;
      }
      if (!escape()) {
        return false;
      }
      continue;
    }
    if (b < 0x20) {
      return false;
    }
    std::size_t length = 1;
    if (b >= 0x80) {
      length = text::valid_char_length(m_text.substr(m_pos));
      if (length == 0) {
        // A character cut off by the end of the text so far may be whole
        // once there is more.
        if (m_text.size() - m_pos < 4) {
          m_short = true;
        }
        return false;
      }
    }
    if (escaped) {
      m_buffer.append(m_text.substr(m_pos, length));
    }
    m_pos += length;
  }
  m_short = true;
  return false;
}

// At a backslash inside a string; appends what it stands for to the buffer.
bool Reader::escape() {
  const int c = at(m_pos + 1);
  m_pos += 2;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      m_buffer.push_back(static_cast<char>(c));
      return true;
    case 'b':
      m_buffer.push_back('\b');
      return true;
    case 'f':
      m_buffer.push_back('\f');
      return true;
    case 'n':
      m_buffer.push_back('\n');
      return true;
    case 'r':
      m_buffer.push_back('\r');
      return true;
    case 't':
      m_buffer.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  auto code_unit = [&]() -> int {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int d = text::hex_digit_value(at(m_pos + i));
      if (d < 0) {
        return -1;
      }
      v = v * 16 + d;
    }
    m_pos += 4;
    return v;
  };
  const int unit = code_unit();
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
    return false;
  }
  char32_t c32 = static_cast<char32_t>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high surrogate stands only in a pair with an escaped low one.
    if (at(m_pos) != '\\' || at(m_pos + 1) != 'u') {
      return false;
    }
    m_pos += 2;
    const int low = code_unit();
    if (low < 0xDC00 || low > 0xDFFF) {
      return false;
    }
    c32 = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
          (static_cast<char32_t>(low) - 0xDC00);
  }
  text::append_utf8(m_buffer, c32);
  return true;
}

std::optional<std::uint64_t> plain_u64(std::string_view literal) {
  if (literal.empty() || !is_digit(static_cast<unsigned char>(literal.front()))) {
    return std::nullopt;
  }
  return text::parse_u64(literal);
}

}  // namespace json_reader
