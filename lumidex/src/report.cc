/*
 * Copies each record into a row of owned strings, then exposes a row as key and view pairs for
 * document_text.
 */
#include "lumidex/src/report.h"

namespace lumidex {

std::vector<SimulationReportRow> build_simulation_report(
    const std::vector<MediaIdentity>& identities) {
  std::vector<SimulationReportRow> rows;
  rows.reserve(identities.size());
  for (const MediaIdentity& id : identities) {
    // The values follow the struct's field order, status second; all six are strings, so swapping
    // two would still compile.
    rows.push_back(SimulationReportRow{id.path, std::string(to_text(id.status)), id.brand, id.model,
                                       id.date_ymd, std::string(to_text(id.source))});
  }
  return rows;
}

std::array<DocumentField, 6> document_fields(const SimulationReportRow& row) {
  return {{{"path", row.path},
           {"status", row.status},
           {"found_make", row.found_make},
           {"found_model", row.found_model},
           {"found_date", row.found_date},
           {"source", row.source}}};
}

}  // namespace lumidex
