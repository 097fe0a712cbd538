#include "lumidex/src/report.h"

namespace lumidex {

std::vector<SimulationReportRow> build_simulation_report(
    const std::vector<MediaIdentity>& identities) {
  std::vector<SimulationReportRow> rows;
  rows.reserve(identities.size());
  for (const MediaIdentity& id : identities) {
    rows.push_back(SimulationReportRow{id.path, std::string(to_text(id.status)), id.brand, id.model,
                                       id.date_ymd, std::string(to_text(id.source))});
  }
  return rows;
}

std::string report_document_text(const std::vector<SimulationReportRow>& rows) {
  std::string out = "[";
  bool first = true;
  for (const SimulationReportRow& row : rows) {
    append_document_object(out, first,
                           {{"path", row.path},
                            {"status", row.status},
                            {"found_make", row.found_make},
                            {"found_model", row.found_model},
                            {"found_date", row.found_date},
                            {"source", row.source}});
    first = false;
  }
  finish_document(out, rows.empty());
  return out;
}

}  // namespace lumidex
