/*
 * Runs a table of argument lists through parseLaunchConfig and answerCommandLine, then compares
 * the returned code and the text left in two temporary files that take the place of standard
 * output and standard error. No code means that the program goes on to start; 0 goes with help or
 * version text and 2 with a refused argument. A second test looks for the documented switches in
 * the usage text.
 */
#include "app/command_line_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"

namespace parlune {
namespace {

// The code under test leaves the position behind its last byte, so the stream is rewound before
// reading. C also requires such a repositioning between writing to and reading from one stream.
std::string contentOf(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

struct AnswerCase {
  std::vector<std::string> args;
  std::optional<int> code;
  std::string out;  // expected start of standard output
  std::string err;  // expected standard error
};

TEST(CommandLineAnswers, HelpVersionAndUnknownArgumentsEndBeforeStarting) {
  const std::string version = std::string("parlune ") + PARLUNE_DEFAULT_APP_VERSION + "\n";
  const AnswerCase cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--tray"}, std::nullopt, "", ""},
      {{"--set-password", "-"}, std::nullopt, "", ""},
      {{"--help"}, 0, "Usage: parlune [option]\n", ""},
      {{"-h"}, 0, "Usage: parlune [option]\n", ""},
      {{"--version"}, 0, version, ""},
      // A typo is refused, not ignored while the main window opens.
      {{"--servce"}, 2, "", "parlune: unknown argument '--servce'\nTry 'parlune --help'.\n"},
      {{"--help", "--bogus"}, 2, "", "parlune: unknown argument '--bogus'\nTry 'parlune --help'.\n"},
      {{"extra", "--tray"}, 2, "", "parlune: unknown argument 'extra'\nTry 'parlune --help'.\n"},
  };
  for (const AnswerCase& c : cases) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const auto code = answerCommandLine(parseLaunchConfig(c.args, std::nullopt), out, err);
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(code, c.code) << label;
    // rfind limited to position 0 is a prefix test: the help rows give just the first line of the
    // usage text, while standard error is compared whole.
    EXPECT_EQ(contentOf(out).rfind(c.out, 0), 0u) << label;
    EXPECT_EQ(contentOf(err), c.err) << label;
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(CommandLineAnswers, TheUsageNamesEveryUserFacingSwitch) {
  const std::string usage = usageText();
  for (const char* option : {"--tray", "--service", "--service-install -", "--service-uninstall",
                             "--set-password -", "--no-elevation", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace parlune
