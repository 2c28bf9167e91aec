// The board file: a JSON description of a simulated board, read into the
// Scenario that a run boots. Every key is optional; a missing key keeps the
// default board's value. A malformed file yields one BoardFileError naming
// the file, the key and the reason, on one line: control bytes and bytes
// that are not UTF-8 in any of the three are escaped as \xNN.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/HostRun.h"

namespace cli {

class BoardFileError : public std::runtime_error {
 public:
  BoardFileError(const std::string& file, const std::string& key, const std::string& reason);
  const std::string& File() const { return file_; }
  const std::string& Key() const { return key_; }  // "" for a syntax error
  const std::string& Reason() const { return reason_; }

 private:
  std::string file_, key_, reason_;
};

// The platforms this build holds (platforms/<name>/), the default first. A
// board file's "platform" names the one whose module build fits the board:
// its host build and its image build/image/<name>/BoardIoPei.te. A board
// file without the key is of the default platform.
std::string DefaultPlatform();
std::vector<std::string> BuiltPlatforms();

// A platform's default board, as platforms/<name>/Board.json describes it
// (the build holds that text): the chipset the platform's module build is
// made for, with its windows, its LPC/eSPI bridge and the parts it lacks.
//   BoardFileError  this build holds no platform `name`, or its Board.json is
//                   refused (as ParseBoardText would refuse it)
sim::Scenario PlatformBoard(const std::string& name);

// Reads `text` as the board file called `file` (the name appears in errors):
// the board file's platform's default board, then the file's keys over it.
// A key the platform's build fixes (pch.configWindowBase,
// pch.configWindowSegments, pch.sidebandWindowBase, pch.lacks) must keep the
// platform's value.
// `platform`, when given, receives the board's platform.
//   BoardFileError  key "": a JSON syntax error or a NUL byte
//   BoardFileError  key set: what the strict JSON reader refuses there (a
//                   key given twice, a number too large, nesting too deep)
//   BoardFileError  key set: an unknown key, a value of the wrong type or out
//                   of range, a platform not built, a value the platform
//                   fixes changed, or a board the model refuses
// Nothing is returned, and `platform` may be set, when it throws.
sim::Scenario ParseBoardText(const std::string& text, const std::string& file,
                             std::string* platform = nullptr);
// Reads the board file at `path`: a regular file of at most 16 MiB. An empty
// path, a directory, a FIFO or a device is refused without blocking on it.
//   BoardFileError  key "": the path is empty, the file cannot be opened or
//                   read, is not a regular file, or is larger than 16 MiB
//   BoardFileError  ParseBoardText's, for what it holds
sim::Scenario LoadBoardFile(const std::string& path, std::string* platform = nullptr);

}  // namespace cli
