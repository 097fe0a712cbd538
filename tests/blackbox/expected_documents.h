#pragma once

// The documents lumidex writes, built from expected records in the tests'
// own code: JSON with two-space indentation and no final line feed.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace expected_documents {

struct Rec {
  std::string path;
  std::string brand = "Unknown";
  std::string model = "Unknown";
  std::string date_ymd = "NO_DATE";
  std::string source = "pattern";
  std::string status = "Pattern";
  std::string instance_id;
};

inline Rec pattern(const std::string& path) {
  Rec r;
  r.path = path;
  return r;
}

inline Rec certified(const std::string& path, const std::string& model, const std::string& date,
                     const std::string& serial) {
  return Rec{path, "Sony", model, date, "mediainfo", "Certified", serial};
}

inline Rec fallback(const std::string& path, const std::string& brand, const std::string& model,
                    const std::string& date, const std::string& serial) {
  return Rec{path, brand, model, date, "exiftool", "Fallback", serial};
}

// JSON string escaping for the few characters the expected records hold:
// quotes and backslashes (Windows paths) and the carriage return a paths list
// can leave inside a path. The program's own escaping of everything else is
// stated byte for byte in the tests; any other control character here is a
// test that needs that done too.
inline std::string escape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          ADD_FAILURE() << "no expected escape for control character "
                        << static_cast<int>(static_cast<unsigned char>(ch));
        }
        out += ch;
    }
  }
  return out;
}

using Row = std::vector<std::pair<std::string, std::string>>;

inline std::string layout(const std::vector<Row>& rows) {
  if (rows.empty()) {
    return "[]";
  }
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  {" : ",\n  {";
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      out += j == 0 ? "\n    \"" : ",\n    \"";
      out += rows[i][j].first + "\": \"" + escape(rows[i][j].second) + "\"";
    }
    out += "\n  }";
  }
  return out + "\n]";
}

inline std::string document(const std::vector<Rec>& recs) {
  std::vector<Row> rows;
  for (const Rec& r : recs) {
    rows.push_back({{"path", r.path},
                    {"brand", r.brand},
                    {"model", r.model},
                    {"date_ymd", r.date_ymd},
                    {"source", r.source},
                    {"status", r.status},
                    {"instance_id", r.instance_id}});
  }
  return layout(rows);
}

inline std::string report(const std::vector<Rec>& recs) {
  std::vector<Row> rows;
  for (const Rec& r : recs) {
    rows.push_back({{"path", r.path},
                    {"status", r.status},
                    {"found_make", r.brand},
                    {"found_model", r.model},
                    {"found_date", r.date_ymd},
                    {"source", r.source}});
  }
  return layout(rows);
}

inline std::vector<Rec> patterns(const std::vector<std::string>& paths) {
  std::vector<Rec> recs;
  for (const auto& p : paths) {
    recs.push_back(pattern(p));
  }
  return recs;
}

}  // namespace expected_documents
