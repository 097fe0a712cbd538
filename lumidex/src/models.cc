#include "lumidex/src/models.h"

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

void append_document_object(
    std::string& out, bool first,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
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

void finish_document(std::string& out, bool empty) {
  out += empty ? "]" : "\n]";
}

std::string output_document_text(const std::vector<MediaIdentity>& identities) {
  std::string out = "[";
  bool first = true;
  for (const MediaIdentity& id : identities) {
    append_document_object(out, first,
                           {{"path", id.path},
                            {"brand", id.brand},
                            {"model", id.model},
                            {"date_ymd", id.date_ymd},
                            {"source", to_text(id.source)},
                            {"status", to_text(id.status)},
                            {"instance_id", id.instance_id}});
    first = false;
  }
  finish_document(out, identities.empty());
  return out;
}

}  // namespace lumidex
