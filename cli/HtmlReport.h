// The report as one self-contained HTML page: the verdict, the I/O port map
// (inline SVG), the registers before and after, the trace as a timeline in
// its phases, and the tables of the text report. The page carries the JSON
// report (with the trace and the map's layout) in a script element of type
// application/json, id "report", built from the same Report: the two cannot
// differ. No script runs, and nothing is fetched.
#pragma once

#include <string>

#include "Report.h"

namespace cli {

std::string ReportHtml(const Report& report);

}  // namespace cli
