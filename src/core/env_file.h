#pragma once
// The optional .env file that overrides the built-in settings at start.

#include <string>
#include <string_view>

namespace parlune {

// Applies the lines of a .env file to the settings and exports every entry to the
// process environment, so child processes inherit them.
void applyEnvContent(std::string_view content);

// Reads ".env" beside the executable, else in the working folder, if it exists.
void loadEnvFile();

// Loads one given file (tests and the executable-folder rule share it).
void loadEnvFileFrom(const std::string& path);

}  // namespace parlune
