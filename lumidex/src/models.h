#pragma once

// The per-file record of a run and the layout of the documents built from it.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumidex {

// Which detector produced a record. The enumerator names are the JSON texts.
enum class IdentitySource { mediainfo, exiftool, pattern };

// How a record was obtained. The enumerator names are the JSON texts.
enum class IdentityStatus { Certified, Fallback, Pattern };

// The JSON texts of the two enumerations.
std::string_view to_text(IdentitySource source);
std::string_view to_text(IdentityStatus status);

// What is known about one listed media file. Every field is always set; an
// unknown value is "Unknown", "NO_DATE" or the empty text.
struct MediaIdentity {
  std::string path;
  std::string brand;
  std::string model;
  std::string date_ymd;
  IdentitySource source = IdentitySource::pattern;
  IdentityStatus status = IdentityStatus::Pattern;
  std::string instance_id;

  // The record of a file about which nothing is known.
  static MediaIdentity unknown(std::string path);

  friend bool operator==(const MediaIdentity&, const MediaIdentity&) = default;
};

// One "key": "value" line of a document object.
using DocumentField = std::pair<std::string_view, std::string_view>;

// The keys and values of a record in the order the output document shows
// them; the views point into `identity` or at static text.
std::array<DocumentField, 7> document_fields(const MediaIdentity& identity);

// Appends one object of a document array: on its own lines indented by two,
// each "key": "value" line by four. `first` leaves out the comma that
// separates it from the object before.
void append_document_object(std::string& out, bool first, std::span<const DocumentField> fields);

// The text of a document: a JSON array with one object per record, in
// record order, of the fields document_fields(record) gives; "[]" when there
// are no records. The output document and the simulation report are both
// written this way.
template <typename Record>
std::string document_text(const std::vector<Record>& records) {
  std::string out = "[";
  bool first = true;
  for (const Record& record : records) {
    append_document_object(out, first, document_fields(record));
    first = false;
  }
  out += first ? "]" : "\n]";
  return out;
}

// Whether a file that begins with `head` may be replaced by a document: it
// holds nothing but white space, or it begins (after white space and an
// optional UTF-8 byte-order mark) as a document does, with "[" followed by
// nothing, "{" or "]" (a document, also a damaged one). A paths list never
// does, even one whose first path begins with "[". `head` may be any leading
// part of the file.
bool replaceable_by_document(std::string_view head);

}  // namespace lumidex
