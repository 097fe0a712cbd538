#pragma once

// The per-file record of a run and the layout of the documents built from it.

#include <initializer_list>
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

// Appends one object of a document array in the layout both documents share:
// the object on its own lines indented by two, each "key": "value" line by
// four. `first` leaves out the comma that separates it from the one before.
void append_document_object(
    std::string& out, bool first,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// Closes a document array that append_document_object filled; an array with no
// objects becomes "[]". `out` must hold "[" followed by the objects.
void finish_document(std::string& out, bool empty);

// The text of the output document: a JSON array of the records in order.
std::string output_document_text(const std::vector<MediaIdentity>& identities);

}  // namespace lumidex
