// The board file: a JSON description of a simulated board, read into the
// Scenario that a run boots. Every key is optional; a missing key keeps the
// default board's value. A malformed file yields one BoardFileError naming
// the file, the key and the reason.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/HostRun.h"

namespace cli {

class BoardFileError : public std::runtime_error {
 public:
  BoardFileError(std::string file, std::string key, std::string reason);
  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }  // "" for a syntax error
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, key_, reason_;
};

// Reads `text` as the board file called `file` (the name appears in errors).
sim::Scenario ParseBoardText(const std::string& text, const std::string& file);
// Reads the board file at `path`.
sim::Scenario LoadBoardFile(const std::string& path);

}  // namespace cli
