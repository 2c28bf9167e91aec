// Text that goes into a one-line message: user input (paths, keys, values)
// can hold any byte, and a message must stay one readable line.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with every control byte (C0, DEL, and the C1 controls as UTF-8) and
// every byte that is not part of well-formed UTF-8 written as \xNN; all else,
// multi-byte characters included, is kept as it is.
std::string OneLine(std::string_view text);

}  // namespace cli
