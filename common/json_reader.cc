#include "common/json_reader.h"

#include "common/text.h"

namespace json_reader {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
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

}  // namespace

Token Reader::next() {
  skip_white_space();
  switch (m_state) {
    case State::Value:
      return value();
    case State::ArrayFirst:
      if (m_pos < m_text.size() && m_text[m_pos] == ']') {
        return close(false);
      }
      return value();
    case State::ObjectFirst:
      if (m_pos < m_text.size() && m_text[m_pos] == '}') {
        return close(true);
      }
      return key();
    case State::Key:
      return key();
    case State::CommaOrEnd: {
      if (m_pos >= m_text.size()) {
        return fail();
      }
      const bool object = m_open.back();
      const char c = m_text[m_pos];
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
      return m_pos == m_text.size() ? Token::End : fail();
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
  if (m_pos >= m_text.size()) {
    return fail();
  }
  switch (m_text[m_pos]) {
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
  if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !string()) {
    return fail();
  }
  skip_white_space();
  if (m_pos >= m_text.size() || m_text[m_pos] != ':') {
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
  if (m_text.substr(m_pos, word.size()) != word) {
    return false;
  }
  m_pos += word.size();
  after_value();
  return true;
}

void Reader::skip_white_space() {
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos];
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
    while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
      ++m_pos;
    }
    return m_pos > from;
  };
  if (m_pos < m_text.size() && m_text[m_pos] == '-') {
    ++m_pos;
  }
  if (m_pos < m_text.size() && m_text[m_pos] == '0') {
    ++m_pos;
  } else if (!digits()) {
    return false;
  }
  if (m_pos < m_text.size() && m_text[m_pos] == '.') {
    ++m_pos;
    if (!digits()) {
      return false;
    }
  }
  if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    ++m_pos;
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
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
// are handed out as views of the input.
bool Reader::string() {
  const std::size_t start = ++m_pos;
  bool escaped = false;
  while (m_pos < m_text.size()) {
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
        return false;
      }
    }
    if (escaped) {
      m_buffer.append(m_text.substr(m_pos, length));
    }
    m_pos += length;
  }
  return false;
}

// At a backslash inside a string; appends what it stands for to the buffer.
bool Reader::escape() {
  if (m_pos + 1 >= m_text.size()) {
    return false;
  }
  const char c = m_text[m_pos + 1];
  m_pos += 2;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      m_buffer.push_back(c);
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
    if (m_pos + 4 > m_text.size()) {
      return -1;
    }
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_value(m_text[m_pos + static_cast<std::size_t>(i)]);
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
    if (m_text.substr(m_pos, 2) != "\\u") {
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
  if (literal.empty() || !is_digit(literal.front())) {
    return std::nullopt;
  }
  return text::parse_u64(literal);
}

}  // namespace json_reader
