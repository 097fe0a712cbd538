#pragma once

// What an existing file begins with, for the rule both programs keep: a
// document is written only over nothing, or over a file that already holds
// a document of the kind being written, never over a paths list or any
// other file a mistyped argument may name.

#include <optional>
#include <string>
#include <string_view>

namespace document_head {

// `text` without the JSON white space (space, tab, line feed, carriage
// return) at its front.
std::string_view skip_white(std::string_view text);

// What decides a file's kind: `head` without white space, one UTF-8
// byte-order mark and white space again at its front. Empty for a file of
// nothing but those.
std::string_view content_start(std::string_view head);

// The leading part of the regular file at `path` that content_start needs:
// its first 64 KiB (white space and a mark rarely run longer). Nothing when
// it cannot be opened (missing, not a regular file, no access): creating it
// then reports what is wrong better.
std::optional<std::string> read_head(const std::string& path);

}  // namespace document_head
