#include "Cli.h"

#include <exception>
#include <optional>

#include "BoardFile.h"
#include "MessageText.h"
#include "Report.h"
#include "Runner.h"

namespace cli {

std::string UsageText() {
  return "usage: boardsim run [BOARD.json] [--host] [--image PATH] [--json] [--trace]\n"
         "       boardsim --help\n"
         "\n"
         "Boots the BoardIoPei module on a simulated board and reports what it\n"
         "programmed: statuses, LPC/eSPI decodes, Super I/O, board controller,\n"
         "tracking HOB and the cost of the boot.\n"
         "\n"
         "  BOARD.json    board file (see boards/ and the README); default: the\n"
         "                built-in default board\n"
         "  --host        run the host build of the module instead of the TE image\n"
         "                under the emulator\n"
         "  --image PATH  the TE image to emulate (default: " +
         DefaultImagePath() +
         ")\n"
         "  --json        print the report as one JSON object\n"
         "  --trace       add the ordered access trace\n"
         "  --help        print this help\n"
         "\n"
         "Exit codes: 0 the run completed (whatever the module returned),\n"
         "1 the run could not be made, 2 bad usage, bad board file or missing image.\n";
}

int BoardsimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usageError = [&](const std::string& message) {
    err << "boardsim: " << OneLine(message) << "\n"
        << "Try 'boardsim --help'.\n";
    return 2;
  };
  if (args.empty()) return usageError("no command given");
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      out << UsageText();
      return 0;
    }
  if (args[0] != "run")
    return usageError("unknown command '" + args[0] + "' (the command is 'run')");

  std::optional<std::string> board;  // none: the built-in default board
  std::string image;
  bool host = false, json = false, trace = false, imageGiven = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--host")
      host = true;
    else if (a == "--json")
      json = true;
    else if (a == "--trace")
      trace = true;
    else if (a == "--image" || a.rfind("--image=", 0) == 0) {
      if (a == "--image") {
        if (i + 1 >= args.size()) return usageError("--image needs a PATH");
        image = args[++i];
      } else {
        image = a.substr(8);
      }
      if (image.empty()) return usageError("--image needs a PATH");
      imageGiven = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option '" + a + "'");
    } else if (board) {
      return usageError("more than one board file ('" + *board + "' and '" + a + "')");
    } else {
      board = a;
    }
  }
  if (host && imageGiven)
    return usageError("--image names the image to emulate; it has no use with --host");

  try {
    sim::Scenario scenario = board ? LoadBoardFile(*board) : sim::Scenario{};
    RunOutcome run = RunScenario(scenario, host ? Mode::Host : Mode::Emulated,
                                 imageGiven ? image : DefaultImagePath());
    run.info.board = board.value_or("");
    if (json)
      out << ReportJson(run.result, run.info, trace).dump(2) << "\n";
    else
      out << ReportText(run.result, run.info, trace);
    out.flush();
    return 0;
  } catch (const BoardFileError& e) {
    err << e.what() << "\n";
    return 2;
  } catch (const RunError& e) {
    err << e.what() << "\n";
    return e.exitCode();
  } catch (const std::exception& e) {
    err << "boardsim: the run failed: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace cli
