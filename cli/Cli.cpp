/*
 * Turns the boardsim arguments into one simulated boot and its report. BoardsimMain parses all the
 * options and refuses contradictory ones before it loads anything; then it loads the board, checks
 * the page's target, lowers the bounds, runs the scenario and builds a single Report for both the
 * page and the output. The page is written before anything of the report goes to `out`, so a
 * failed page leaves `out` empty. TakeBound and PageTargetProblem return a problem as text, empty
 * for none, which BoardsimMain turns into a usage error. Exceptions from loading and running
 * become exit codes at the end.
 */
#include "Cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>

#include "BoardFile.h"
#include "HtmlReport.h"
#include "MessageText.h"
#include "Report.h"
#include "Runner.h"

namespace cli {

std::string UsageText() {
  return "usage: boardsim run [BOARD.json] [--host] [--image PATH] [--json] [--trace]\n"
         "                    [--html FILE] [--bound NAME=N] [--coverage FILE]\n"
         "                    [--coverage-counts FILE]\n"
         "       boardsim --help\n"
         "\n"
         "Boots the BoardIoPei module on a simulated board and reports what it\n"
         "programmed: statuses, LPC/eSPI decodes, Super I/O, board controller,\n"
         "tracking HOB and the cost of the boot.\n"
         "\n"
         "  BOARD.json    board file (see boards/ and docs/boardsim.md); default:\n"
         "                the built-in default board\n"
         "  --host        run the host build of the module instead of the TE image\n"
         "                under the emulator\n"
         "  --image PATH  the TE image to emulate (default: " +
         DefaultImagePath() +
         ",\n"
         "                or the image of the board file's platform)\n"
         "  --json        print the report as one JSON object\n"
         "  --trace       add the ordered access trace\n"
         "  --html FILE   also write the report as one self-contained page: the I/O\n"
         "                port map, registers before and after, the trace's timeline\n"
         "  --bound NAME=N  lower one of the run's bounds, for tests: trace (entries),\n"
         "                notify (nesting), calls (PEI service calls); of the emulated\n"
         "                run only: instructions, accesses (port and memory-mapped)\n"
         "  --coverage FILE  write the emulated boot's execution map as an lcov\n"
         "                tracefile: line and branch records of the module's sources,\n"
         "                through the image's instruction list (BoardIoPei.lines)\n"
         "  --coverage-counts FILE  the same map per instruction: address, times\n"
         "                executed, times a branch jumped and went on\n"
         "  --help        print this help\n"
         "\n"
         "Exit codes: 0 the run completed (whatever the module returned),\n"
         "1 the run could not be made, passed a bound, or its report (or page)\n"
         "could not be written; 2 bad usage, a bad board file or a missing or bad\n"
         "image.\n";
}

namespace {

// A run's bounds as the command line lowers them.
struct Bounds {
  // An unset value means the bound was not given, and so leaves the default alone.
  std::optional<uint64_t> trace, notify, calls, instructions, accesses;
  // The first bound given that only the emulated run has, if any.
  std::string emulatedOnly;
};

// "NAME=N" of --bound: "" when taken, else what is wrong with it. A bound
// given twice keeps the lower value: a bound only ever lowers.
std::string TakeBound(const std::string& text, Bounds& bounds) {
  // Without a '=', `eq` is npos and `name` is the whole text. The test on `slot` and `eq` has to
  // come before `eq + 1` is used, as npos + 1 wraps to 0.
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const bool emulatedOnly = name == "instructions" || name == "accesses";
  std::optional<uint64_t>* slot = name == "trace"          ? &bounds.trace
                                  : name == "notify"       ? &bounds.notify
                                  : name == "calls"        ? &bounds.calls
                                  : name == "instructions" ? &bounds.instructions
                                  : name == "accesses"     ? &bounds.accesses
                                                           : nullptr;
  if (slot == nullptr || eq == std::string::npos)
    return "--bound takes NAME=N, NAME one of trace, notify, calls, instructions, accesses";
  const std::string digits = text.substr(eq + 1);
  // Twelve digits stay far below 2^64, so std::stoull can't overflow and throw. The length and
  // digit tests must stay ahead of it in the condition. Leading zeros count towards the twelve.
  constexpr size_t kMaxDigits = 12;
  if (digits.empty() || digits.size() > kMaxDigits ||
      digits.find_first_not_of("0123456789") != std::string::npos || std::stoull(digits) == 0)
    return "--bound " + name + ": '" + digits + "' is not a count from 1 to 999999999999";
  const uint64_t value = std::stoull(digits);
  // trace=50 and trace=20 leave 20 in either order.
  if (!*slot || value < **slot) *slot = value;
  if (emulatedOnly && bounds.emulatedOnly.empty()) bounds.emulatedOnly = name;
  return "";
}

// Lowers the scenario's bounds; a bound is never raised past its default.
void ApplyBounds(const Bounds& b, sim::Scenario& s, RunBounds& run) {
  // The comparison comes before the cast, so only a value below the present bound is converted to
  // that bound's type. With a limit of 1000, 5000 changes nothing and 200 replaces it.
  auto lower = [](auto& bound, const std::optional<uint64_t>& to) {
    if (to && *to < bound) bound = static_cast<std::decay_t<decltype(bound)>>(*to);
  };
  lower(s.traceLimit, b.trace);
  lower(s.pei.maxNotifyDepth, b.notify);
  lower(s.pei.maxServiceCalls, b.calls);
  // These two are handed on as given or unset; no default is compared here.
  run.instructions = b.instructions;
  run.accesses = b.accesses;
}

// "a FIFO", "a character device", ... for a target that is no regular file.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What is wrong with writing the page to `path`, "" when nothing: a target
// that exists must be a regular file (a FIFO without a reader would wait
// forever), and none of the run's inputs.
std::string PageTargetProblem(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat target {};
  // stat follows symbolic links, so a link is judged by what it points to. A failed stat counts as
  // no existing target, and a path that can't be written then shows up in WritePage.
  if (::stat(path.c_str(), &target) != 0) return "";
  if (!S_ISREG(target.st_mode)) return "is " + KindOf(target.st_mode) + ", not a regular file";
  for (const std::string& input : inputs) {
    struct stat in {};
    // Device and inode together identify a file, so an input is recognised under another spelling
    // or through a link: "b.json" and "./b.json" match. An input that can't be examined is passed
    // over here.
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino)
      return "names the run's input " + input + ", which the page would overwrite";
  }
  return "";
}

// Writes the page to a new file beside `path`, then renames it over `path`:
// a run that cannot finish the page leaves an existing one as it was.
// False, with a line on `err`, when it cannot.
bool WritePage(const std::string& path, const std::string& page, std::ostream& err) {
  const auto fail = [&](const std::string& why) {
    err << "boardsim: "
        << OneLine("--html " + path + ": the page could not be written (" + why + ")") << "\n";
    return false;
  };
  // mkstemp replaces the X's in place, so from then on `temp` holds the real name that unlink and
  // rename need. The file lies in the directory of `path` because rename can't move a file across
  // file systems.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than offered, so `done` moves on by what was taken. An empty page
  // skips the loop.
  while (done < page.size()) {
    const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
    // A signal came before any byte was written; the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close and unlink, which may change errno. A return of 0 sets no
      // errno, so EIO stands for it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // The page is readable as a file written by ofstream would be.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkstemp creates the file readable by its owner only, so the mode is widened here: with a umask
  // of 022, 0666 & ~022 gives 0644. The result of close counts too, since some file systems report
  // a failed write only then.
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  }
  // rename swaps the name in one step: a reader of `path` finds either the old page or the
  // complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  }
  return true;
}

}  // namespace

int BoardsimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // One line, as every failure: the pointer to the help shares it.
  auto usageError = [&](const std::string& message) {
    err << "boardsim: " << OneLine(message) << " (see 'boardsim --help')\n";
    return 2;
  };
  if (args.empty()) return usageError("no command given");
  // Help is looked for ahead of all else and in every position, so it also wins after an unknown
  // command or where an option expects its value.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      out << UsageText();
      return 0;
    }
  }
  if (args[0] != "run")
    return usageError("unknown command '" + args[0] + "' (the command is 'run')");

  std::optional<std::string> board;  // none: the built-in default board
  std::string image;
  std::optional<std::string> html;  // the page to write
  CoverageFiles coverage;           // what the emulated run writes of its execution map
  bool host = false, json = false, trace = false, imageGiven = false;
  Bounds bounds;
  for (size_t i = 1; i < args.size(); ++i) {
    // `a` stays bound to the option even when a branch moves `i` on to the value, so it can still
    // be compared and quoted afterwards. Each of those branches checks that a next argument exists
    // before taking it.
    const std::string& a = args[i];
    if (a == "--host") {
      host = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--bound") {
      if (i + 1 >= args.size()) return usageError("--bound needs NAME=N");
      const std::string problem = TakeBound(args[++i], bounds);
      if (!problem.empty()) return usageError(problem);
    } else if (a == "--html") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usageError("--html needs a FILE");
      // The last --html given wins, as with --image and the coverage files; --bound alone combines
      // its repeats.
      html = args[++i];
    } else if (a == "--coverage" || a == "--coverage-counts") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usageError(a + " needs a FILE");
      (a == "--coverage" ? coverage.lcov : coverage.counts) = args[++i];
    } else if (a == "--image" || a.rfind("--image=", 0) == 0) {
      if (a == "--image") {
        if (i + 1 >= args.size()) return usageError("--image needs a PATH");
        image = args[++i];
      } else {
        // 8 is the length of "--image=", so "--image=x.te" leaves "x.te". An empty rest is refused
        // below, just as an empty separate argument is.
        image = a.substr(8);
      }
      if (image.empty()) return usageError("--image needs a PATH");
      imageGiven = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short to come here and is taken as the name of a board file.
      return usageError("unknown option '" + a + "'");
    } else if (board) {
      return usageError("more than one board file ('" + *board + "' and '" + a + "')");
    } else {
      board = a;
    }
  }
  // The conflicts with --host are tested after the loop, so the order of the options doesn't
  // matter.
  if (host && imageGiven)
    return usageError("--image names the image to emulate; it has no use with --host");
  if (host && !(coverage.lcov.empty() && coverage.counts.empty()))
    return usageError("--coverage maps the emulated image; it has no use with --host");
  if (host && !bounds.emulatedOnly.empty()) {
    return usageError("--bound " + bounds.emulatedOnly +
                      " bounds the emulated run; it has no use with --host");
  }

  try {
    // LoadBoardFile is given the address of `platform`, so the board has to be loaded before
    // `platform` is used to choose the default image.
    std::string platform = DefaultPlatform();
    sim::Scenario scenario = board ? LoadBoardFile(*board, &platform) : sim::Scenario{};
    if (html) {
      // The inputs are the files this run reads: no board file for the built-in board, no image
      // with --host. Checking them ahead of the run means a refused target costs no boot.
      std::vector<std::string> inputs;
      if (board) inputs.push_back(*board);
      if (!host) inputs.push_back(imageGiven ? image : DefaultImagePath(platform));
      const std::string problem = PageTargetProblem(*html, inputs);
      if (!problem.empty()) return usageError("--html " + *html + ": " + problem);
    }
    RunBounds runBounds;
    // Must come before RunScenario, which receives both the lowered scenario and `runBounds`.
    ApplyBounds(bounds, scenario, runBounds);
    RunOutcome run =
        RunScenario(scenario, host ? Mode::Host : Mode::Emulated,
                    imageGiven ? image : DefaultImagePath(platform), platform, runBounds, coverage);
    // Set before BuildReport, which takes run.info; an empty name goes with the built-in board.
    run.info.board = board.value_or("");
    const Report report = BuildReport(run.result, run.info);  // once, for the page and the output
    // WritePage has already put its reason on `err`, so only the exit code is left to give.
    if (html && !WritePage(*html, ReportHtml(report), err)) return 1;
    if (json) {
      out << JsonOf(report, trace).dump(2) << "\n";
    } else {
      out << TextOf(report, trace);
    }
    // Output may still sit in the stream's buffer; flushing brings a write error into the stream's
    // state before success is returned.
    out.flush();
    if (!out) {
      err << "boardsim: the report could not be written (the output failed)\n";
      return 1;
    }
    return 0;
  } catch (const BoardFileError& e) {
    err << e.what() << "\n";
    return 2;
  } catch (const RunError& e) {
    err << OneLine(e.what()) << "\n";
    // The error carries its own exit code, so bad input and a failed run can end differently.
    return e.ExitCode();
  } catch (const std::exception& e) {
    // The general handler stands last because the first matching one is taken; ahead of the others
    // it would catch any error type derived from std::exception and lose its exit code.
    err << "boardsim: the run failed: " << OneLine(e.what()) << "\n";
    return 1;
  }
}

}  // namespace cli
