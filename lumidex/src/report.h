#pragma once

// The simulation report: what the run found for each file, without serials.

#include <array>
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

// The keys and values of a row in the order the report shows them; written
// with document_text (models.h). The views point into `row`.
std::array<DocumentField, 6> document_fields(const SimulationReportRow& row);

}  // namespace lumidex
