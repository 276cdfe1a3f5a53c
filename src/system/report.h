#pragma once
// The one-line error report, as bytes for standard output.

#include <string>

#include "system/stop.h"

namespace tallimer {

// CR LF, the text, " in module TALLIMER at address ssss:oooo", CR LF. A stop
// without a position shows 0000:0000.
std::string formatReport(const ProgramStop& stop);

}  // namespace tallimer
