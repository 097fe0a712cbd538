/*
 * Builds the text of each message and writes it to standard error. print_message hands its Message
 * to message_text, which puts the program's name and words chosen by kind before the cause.
 * save_error_text works apart from these two: it turns a SaveError into text without prefix or
 * line feed, fit to be a message's cause.
 */
#include "twinsift/src/messages.h"

#include "common/platform.h"
#include "twinsift/src/quote.h"

namespace twinsift {

std::string usage_text() {
  return "usage: twinsift <paths_file> [cache_json]\n"
         "  paths_file: UTF-8 text, one absolute path per line (empty lines skipped).\n"
         "  cache_json: optional \xE2\x80\x94 stocke hash XXH3 par (chemin, taille, mtime) pour "
         "repasses rapides.\n";
}

std::string save_error_text(const SaveError& error) {
  switch (error.kind) {
    case SaveError::Kind::NotACacheFile:
      return "not a cache file, left unchanged";
    case SaveError::Kind::NotAFolder:
      return quote_path(error.detail) + " is not a folder";
    case SaveError::Kind::Encoding:
      return "json: " + error.detail;
    case SaveError::Kind::Os:
      break;
  }
  return error.detail;
}

std::string message_text(const Message& message) {
  using Kind = Message::Kind;
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string.
  std::string text = "twinsift: ";
  switch (message.kind) {
    case Kind::Usage:
      // Returns at once, so the usage text gets no program prefix and any cause is dropped.
      return usage_text();
    case Kind::CannotRead:
      text += "cannot read " + quote_path(message.path) + ": ";
      break;
    case Kind::CacheWrite:
      text += "cache write " + quote_path(message.path) + ": ";
      break;
    case Kind::Json:
      text += "json: ";
      break;
    case Kind::StandardOutput:
      text += "cannot write standard output: ";
      break;
    case Kind::RuntimeStart:
      text += "Failed building the Runtime: ";
      break;
    case Kind::Internal:
      text += "internal error: ";
      break;
  }
  // Path a.txt with cause denied, as CannotRead, ends as: twinsift: cannot read "a.txt": denied.
  text += message.cause;
  text += '\n';
  return text;
}

void print_message(const Message& message) {
  // A standard error that cannot be written leaves nowhere to say so.
  (void)platform::write_stderr(message_text(message));
}

}  // namespace twinsift
