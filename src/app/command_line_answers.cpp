#include "app/command_line_answers.h"

#include "build_config.h"

namespace parlune {

std::string usageText() {
  return "Usage: parlune [option]\n"
         "\n"
         "Without an option Parlune opens its main window.\n"
         "\n"
         "  --tray                   the tray companion of the background service\n"
         "  --service                run as the background service (started by systemd)\n"
         "  --service-install -      install and start the background service; the\n"
         "                           unattended password is read from standard input\n"
         "  --service-uninstall      stop and remove the background service\n"
         "  --set-password -         set the unattended password, read from standard input\n"
         "  --no-elevation           accepted for compatibility; Parlune never asks for\n"
         "                           administrator rights\n"
         "  -h, --help               print this help and exit\n"
         "  --version                print the version and exit\n";
}

std::optional<int> answerCommandLine(const LaunchConfig& config, std::FILE* out, std::FILE* err) {
  if (!config.unknownArguments.empty()) {
    // The first one is enough to act on; a typo must not start the program in a mode the
    // user did not ask for.
    std::fprintf(err, "parlune: unknown argument '%s'\nTry 'parlune --help'.\n",
                 config.unknownArguments.front().c_str());
    return 2;
  }
  if (config.help) {
    std::fputs(usageText().c_str(), out);
    return 0;
  }
  if (config.version) {
    // The version this binary was built as, not one a settings file may claim.
    std::fprintf(out, "parlune %s\n", PARLUNE_DEFAULT_APP_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace parlune
