#pragma once
// The server's log: one whole line per entry on standard error, with the same time prefix
// as the program's log ("2006/01/02 15:04:05 "). Lines are written with a single write so
// that lines of different threads never interleave. Payloads are never logged.

#include <string_view>

namespace parlune::server {

void logLine(std::string_view message);

}  // namespace parlune::server
