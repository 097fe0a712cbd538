/*
 * Turns records into the keys, values and JSON text of the output, and judges from a file's first
 * bytes whether a document may replace it. document_text in the header passes each record's
 * document_fields to append_document_object, which escapes keys and values alike. No state is kept
 * between calls.
 */
#include "lumidex/src/models.h"

#include "common/document_head.h"
#include "common/json_text.h"

namespace lumidex {

std::string_view to_text(IdentitySource source) {
  switch (source) {
    case IdentitySource::mediainfo:
      return "mediainfo";
    case IdentitySource::exiftool:
      return "exiftool";
    case IdentitySource::pattern:
      break;
  }
  // Reached by the pattern case and by a value outside the enumerators, so a text is returned on
  // every path.
  return "pattern";
}

std::string_view to_text(IdentityStatus status) {
  switch (status) {
    case IdentityStatus::Certified:
      return "Certified";
    case IdentityStatus::Fallback:
      return "Fallback";
    case IdentityStatus::Pattern:
      break;
  }
  return "Pattern";
}

MediaIdentity MediaIdentity::unknown(std::string path) {
  return MediaIdentity{.path = std::move(path),
                       .brand = "Unknown",
                       .model = "Unknown",
                       .date_ymd = "NO_DATE",
                       .source = IdentitySource::pattern,
                       .status = IdentityStatus::Pattern,
                       .instance_id = std::string()};
}

// The two to_text values view string literals; the other five dangle once `identity` is gone or
// its strings change.
std::array<DocumentField, 7> document_fields(const MediaIdentity& identity) {
  return {{{"path", identity.path},
           {"brand", identity.brand},
           {"model", identity.model},
           {"date_ymd", identity.date_ymd},
           {"source", to_text(identity.source)},
           {"status", to_text(identity.status)},
           {"instance_id", identity.instance_id}}};
}

void append_document_object(std::string& out, bool first, std::span<const DocumentField> fields) {
  // The separator goes before the object, so no trailing comma can arise and the caller only has
  // to close the array.
  out += first ? "\n  {" : ",\n  {";
  bool first_field = true;
  for (const auto& [key, value] : fields) {
    out += first_field ? "\n    " : ",\n    ";
    first_field = false;
    json_text::append_string(out, key);
    out += ": ";
    json_text::append_string(out, value);
  }
  out += "\n  }";
}

bool replaceable_by_document(std::string_view head) {
  const std::string_view start = document_head::content_start(head);
  if (start.empty()) {
    return true;
  }
  if (start.front() != '[') {
    return false;
  }
  const std::string_view element = document_head::skip_white(start.substr(1));
  // "[clip].mov" leaves "clip].mov" and is refused at 'c'; "[" alone passes, since `head` may stop
  // there.
  return element.empty() || element.front() == '{' || element.front() == ']';
}

}  // namespace lumidex
