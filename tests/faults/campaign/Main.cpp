// biop-faults: the whole fault campaign, every board of both platforms in
// both builds; the table on stdout (and in --text), the records in --out.
// Exit status 1 when a boot broke a rule that no recorded finding explains,
// or the builds disagreed, or a run passed a bound.
//
// biop-faults --boards DIR [--out report.json] [--text report.txt]
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "Campaign.h"
#include "FlagValue.h"

int main(int argc, char** argv) {
  try {
    const std::string boardsDir = biop::FlagValue(argc, argv, "--boards", "boards");
    const std::string out = biop::FlagValue(argc, argv, "--out", "");
    const std::string text = biop::FlagValue(argc, argv, "--text", "");
    const auto start = std::chrono::steady_clock::now();
    faults::Campaign campaign;
    const std::vector<faults::CampaignBoard> boards = faults::CampaignBoards(boardsDir);
    const std::vector<faults::BoardRun> runs = faults::RunCampaign(campaign, boards, boards);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string report = faults::TextReport(runs);
    std::fputs(report.c_str(), stdout);
    std::printf("faults: %.1f s\n", seconds);
    if (!text.empty()) std::ofstream(text) << report;
    if (!out.empty()) std::ofstream(out) << faults::JsonReport(runs);
    const faults::Totals t = faults::TotalsOf(runs);
    return t.unexplained == 0 && t.disagreements == 0 && t.unbounded == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "biop-faults: %s\n", e.what());
    return 2;
  }
}
