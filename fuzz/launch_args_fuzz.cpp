// The command line: NUL-separated arguments, the last one doubling as the executable path.
// The parsed configuration is also turned into window options and the launch log line,
// which quotes the offer sender as given.

#include <optional>
#include <string>
#include <vector>

#include "core/launch_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::optional<std::string> executable;
  if (args.size() > 1) {
    executable = args.back();
    args.pop_back();
  }
  const LaunchConfig config = parseLaunchConfig(args, executable);
  const WindowOptions options = windowOptionsFor(config);
  fuzz::expect(!options.title.empty() && options.size.width > 0, "window without a title or size");
  const std::string line = launchConfigLogLine(config);
  fuzz::expect(line.starts_with("launch config: service="), "launch line prefix");
  // Passwords given on the command line never reach the log: the line does not change
  // when they do. (Looking for the password's text in the line is not enough: a password
  // such as "service=false in" is found in the line's own labels.)
  LaunchConfig otherPasswords = config;
  otherPasswords.newPassword = config.newPassword + "x";
  otherPasswords.installPassword = config.installPassword + "x";
  fuzz::expect(launchConfigLogLine(otherPasswords) == line, "a password is in the launch log line");
  return 0;
}
