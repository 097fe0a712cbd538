#pragma once

// A strict JSON reader that hands out one token at a time, for the documents
// both programs read from outside: ExifTool's answer and the hash cache file.
// It accepts exactly RFC 8259 text: one value with white space around it,
// strings of well-formed UTF-8, numbers of any size. Nesting is kept on a heap
// stack, so no depth can exhaust the caller's stack.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_reader {

enum class Token : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,     // an object member's name; text() holds it decoded
  String,  // text() holds it decoded
  Number,  // text() holds the number as written
  True,
  False,
  Null,
  End,    // the value is complete and nothing but white space follows it
  Error,  // the text is not one JSON value; every later call gives Error too
};

// What a source of a document in pieces did.
enum class Piece : std::uint8_t {
  More,    // appended more text; More with nothing appended counts as End
  End,     // the document is complete
  Failed,  // the rest cannot be read: the document is unusable
};
// Appends the next piece of a document to the buffer it is given.
using Source = std::function<Piece(std::string& buffer)>;

class Reader {
 public:
  // A whole document; `text` must outlive the reader.
  explicit Reader(std::string_view text) : m_text(text) {}
  // A document read piece by piece from `source` as the reader needs it:
  // only the piece being read and what is left of the one before are held.
  explicit Reader(Source source) : m_source(std::move(source)) {}

  // The next token of the document.
  Token next();

  // For Key and String the decoded text, for Number the literal. It views the
  // input when the string holds no escape, else a buffer of the reader; either
  // way it stays valid until the next call.
  std::string_view text() const { return m_value; }

  // Skips the rest of a value whose first token was `first` (for a container:
  // up to and including its end). False when the document turns out invalid.
  bool skip(Token first);

 private:
  enum class State : std::uint8_t { Value, ArrayFirst, ObjectFirst, Key, CommaOrEnd, Done, Failed };

  // The byte at `i`, or -1 past the text so far; then more text could
  // change what the caller decides, and the token is scanned again once
  // there is more.
  int at(std::size_t i) {
    if (i < m_text.size()) {
      return static_cast<unsigned char>(m_text[i]);
    }
    m_short = true;
    return -1;
  }
  Token scan();
  bool refill();
  Token value();
  Token key();
  Token close(bool object);
  bool string();
  bool escape();
  bool number();
  bool literal(std::string_view word);
  void skip_white_space();
  void after_value() { m_state = m_open.empty() ? State::Done : State::CommaOrEnd; }
  Token fail() {
    m_state = State::Failed;
    return Token::Error;
  }

  std::string_view m_text;
  Source m_source;
  // With a source: the text read so far that is still needed.
  std::string m_input;
  bool m_short = false;
  // How the source ended: More while it has not.
  Piece m_final = Piece::More;
  std::size_t m_pos = 0;
  State m_state = State::Value;
  // One entry per open container: true for an object.
  std::vector<bool> m_open;
  std::string_view m_value;
  std::string m_buffer;
};

// The value of a Number literal that is a plain non-negative integer (no sign,
// fraction or exponent) and fits in 64 bits; nothing otherwise.
std::optional<std::uint64_t> plain_u64(std::string_view literal);

}  // namespace json_reader
