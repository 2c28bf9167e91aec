// qemu-check: the chipset check of the QEMU boot (scripts/qemu-boot.sh).
//   qemu-check monitor PREDICTED.json
//       prints the QEMU monitor commands that read what the prediction names
//   qemu-check compare HOST.json EMULATED.json MONITOR.txt TRACE.txt
//       the host build and the emulated image must agree (cost aside); then
//       each predicted value against the monitor's answer, and the callback's
//       place against QEMU's trace. Prints one line per value.
// The JSON files are `boardsim run BOARD --json --trace` reports. Exit code 0
// when everything agrees, 1 on a difference, 2 on unusable input.
#include <fstream>
#include <iostream>
#include <sstream>

#include "QemuCheck.h"

namespace {

using json = nlohmann::json;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw qemucheck::CheckError(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json ReadReport(const std::string& path) {
  try {
    return json::parse(ReadText(path));
  } catch (const json::parse_error& e) {
    throw qemucheck::CheckError(path + ": not a JSON report (" + e.what() + ")");
  }
}

qemucheck::Prediction PredictFrom(const std::string& path) {
  try {
    return qemucheck::Predict(ReadReport(path));
  } catch (const qemucheck::CheckError& e) {
    throw qemucheck::CheckError(path + ": " + e.what());
  }
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "monitor" && argc == 3) {
    std::cout << qemucheck::MonitorCommands(PredictFrom(argv[2]));
    return 0;
  }
  if (command == "compare" && argc == 6) {
    const std::string difference =
        qemucheck::ReportDifference(ReadReport(argv[2]), ReadReport(argv[3]));
    if (!difference.empty()) {
      std::cout << "qemu-check: " << difference << "\n";
      return 1;
    }
    const qemucheck::Outcome outcome =
        qemucheck::Compare(PredictFrom(argv[2]), qemucheck::ParseMonitor(ReadText(argv[4])),
                           qemucheck::PlaceInQemuTrace(ReadText(argv[5])));
    std::cout << "qemu-check: chipset state at the shell, QEMU (predicted):\n" << outcome.text;
    return outcome.passed ? 0 : 1;
  }
  std::cerr << "usage: qemu-check monitor PREDICTED.json\n"
               "       qemu-check compare HOST.json EMULATED.json MONITOR.txt TRACE.txt\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "qemu-check: " << e.what() << "\n";
    return 2;
  }
}
