#pragma once

// Everything twinsift tells on standard error: the one place that words it.

#include <string>
#include <string_view>

#include "twinsift/src/cache_file.h"

namespace twinsift {

// A message of a run: what happened, the path it concerns (where there is
// one) and the cause's text.
struct Message {
  enum class Kind {
    Usage,           // no argument: the usage text
    CannotRead,      // the paths file: `path`, `cause`
    CacheWrite,      // the cache file: `path`, `cause`
    Json,            // the document could not be built: `cause`
    StandardOutput,  // the document could not be written: `cause`
    RuntimeStart,    // no worker thread could be started: `cause`
    Internal,        // an unexpected failure: `cause`
  };
  Kind kind = Kind::Internal;
  std::string path;
  std::string cause;
};

// The usage text, three lines.
std::string usage_text();

// The cause's text of a failed cache write.
std::string save_error_text(const SaveError& error);

// The message's whole text as written, with its final line feed.
std::string message_text(const Message& message);

// Writes the message to standard error.
void print_message(const Message& message);

}  // namespace twinsift
