// Replays the saved inputs of a fuzz target without libFuzzer, so the normal and the
// sanitizer test builds (GCC) keep every fixed finding fixed. Each argument is a corpus
// folder (or a single file); every regular file in it is fed once to the target's
// LLVMFuzzerTestOneInput. A failed expectation or a sanitizer report ends the process, as
// under libFuzzer; a signal handler names the file that was being replayed.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The file being replayed, for the signal handler (written before each run, read only there).
char gCurrentInput[4096];

void writeAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void reportCurrentInput() {
  writeAll("fuzz replay: FAILED ");
  writeAll(gCurrentInput);
  writeAll("\n");
}

// Runs on abort (failed expectation, sanitizer with abort_on_error) or a crash; only
// async-signal-safe calls, then the default action so the exit status stays a crash.
void nameFailedInput(int signal) {
  reportCurrentInput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer that ends the process without a signal (abort_on_error=0) calls this instead.
void nameInputOnSanitizerDeath() { reportCurrentInput(); }
#endif

// The files of a folder in name order (the same order on every run), or the path itself.
bool collectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) {
    std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", path.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) found.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", path.c_str(),
                 error.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool readWhole(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, nameFailedInput);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(nameInputOnSanitizerDeath);
#endif
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collectInputs(argv[i], inputs)) return 2;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs found\n");
    return 2;
  }
  int failed = 0;
  std::vector<std::uint8_t> bytes;
  for (const fs::path& input : inputs) {
    if (!readWhole(input, bytes)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", input.c_str());
      ++failed;
      continue;
    }
    std::snprintf(gCurrentInput, sizeof gCurrentInput, "%s", input.c_str());
    // An empty vector's data() may be null; libFuzzer always passes a valid pointer.
    static const std::uint8_t kNothing = 0;
    if (LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(), bytes.size()) != 0) {
      std::fprintf(stderr, "fuzz replay: FAILED %s (the target refused it)\n", input.c_str());
      ++failed;
    }
  }
  std::printf("fuzz replay: %zu inputs, %d failed\n", inputs.size(), failed);
  return failed == 0 ? 0 : 1;
}
