// The board file: a JSON description of a simulated board, read into the
// Scenario that a run boots. Every key is optional; a missing key keeps the
// default board's value. A malformed file yields one BoardFileError naming
// the file, the key and the reason, on one line: control bytes and bytes
// that are not UTF-8 in any of the three are escaped as \xNN.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/HostRun.h"

namespace cli {

class BoardFileError : public std::runtime_error {
 public:
  BoardFileError(const std::string& file, const std::string& key, const std::string& reason);
  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }  // "" for a syntax error
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, key_, reason_;
};

// Reads `text` as the board file called `file` (the name appears in errors).
sim::Scenario ParseBoardText(const std::string& text, const std::string& file);
// Reads the board file at `path`: a regular file of at most 16 MiB. An empty
// path, a directory, a FIFO or a device is refused without blocking on it.
sim::Scenario LoadBoardFile(const std::string& path);

}  // namespace cli
