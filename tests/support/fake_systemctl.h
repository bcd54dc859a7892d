#pragma once
// A stand-in for systemctl: a shell script that records every call (one line of its
// arguments) and answers from files in its folder:
//   states       "is-active" answers, one line per call (the last one repeats)
//   fail-<verb>  makes that verb fail with the file's text on standard error
// Nothing reaches the machine's real service manager.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace parlune::testing {

class FakeSystemctl {
 public:
  FakeSystemctl() {
    writeFile(folder_.file("systemctl"),
              "#!/bin/sh\n"
              "dir='" +
                  folder_.path() +
                  "'\n"
                  "echo \"$*\" >> \"$dir/calls\"\n"
                  "if [ -f \"$dir/fail-$1\" ]; then cat \"$dir/fail-$1\" >&2; exit 1; fi\n"
                  "if [ \"$1\" = is-active ]; then\n"
                  "  n=$(cat \"$dir/polls\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "
                  "\"$dir/polls\"\n"
                  "  state=$(sed -n \"${n}p\" \"$dir/states\")\n"
                  "  [ -n \"$state\" ] || state=$(tail -n 1 \"$dir/states\")\n"
                  "  echo \"$state\"\n"
                  "  [ \"$state\" = active ]\n"
                  "fi\n");
    runProcess({"chmod", "755", folder_.file("systemctl")});
    answerStates({"active"});
  }

  std::string path() const { return folder_.file("systemctl"); }
  std::string unitFolder() const { return folder_.file("units"); }

  void answerStates(const std::vector<std::string>& states) {
    std::string text;
    for (const auto& state : states) text += state + "\n";
    writeFile(folder_.file("states"), text);
  }
  void failVerb(const std::string& verb, const std::string& message) {
    writeFile(folder_.file("fail-" + verb), message + "\n");
  }

  // Forgets the calls so far and starts the "is-active" answers over.
  void clearCalls() {
    std::filesystem::remove(folder_.file("calls"));
    std::filesystem::remove(folder_.file("polls"));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    const std::string text = readFile(folder_.file("calls"));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

 private:
  TempDir folder_;
};

}  // namespace parlune::testing
