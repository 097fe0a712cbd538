#pragma once

// The simulation report: what the run found for each file, without serials.

#include <string>
#include <vector>

#include "lumidex/src/models.h"

namespace lumidex {

// One report row; every field is plain text copied from a MediaIdentity.
struct SimulationReportRow {
  std::string path;
  std::string status;
  std::string found_make;
  std::string found_model;
  std::string found_date;
  std::string source;

  friend bool operator==(const SimulationReportRow&, const SimulationReportRow&) = default;
};

// One row per record, in record order; nothing is merged or left out.
std::vector<SimulationReportRow> build_simulation_report(
    const std::vector<MediaIdentity>& identities);

// The text of the report document: a JSON array of the rows in order.
std::string report_document_text(const std::vector<SimulationReportRow>& rows);

}  // namespace lumidex
