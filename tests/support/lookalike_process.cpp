/*
 * Copies /bin/sleep under the wanted name, runs it as a child and holds its pid until the
 * destructor kills and reaps it.
 */
#include "support/lookalike_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/test_support.h"

namespace parlune::testing {

LookalikeProcess::LookalikeProcess(const std::string& folder, const std::string& name) {
  const std::string program = folder + "/" + name;
  std::filesystem::copy_file("/bin/sleep", program,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  pid_ = ::fork();
  // If exec fails, the child leaves through _exit, so it never runs the test program's own exit
  // handlers.
  if (pid_ == 0) {
    ::execl(program.c_str(), name.c_str(), "30", nullptr);
    ::_exit(127);
  }
  // Until exec, the child is a copy of the test program, not the lookalike.
  const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
  // Linux keeps at most 15 characters of a process name in comm, so a longer name is compared by
  // its first 15.
  eventually([&] { return readFile(comm) == name.substr(0, 15) + "\n"; }, std::chrono::seconds(5),
             std::chrono::milliseconds(10));
}

LookalikeProcess::~LookalikeProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace parlune::testing
