/*
 * Plants temporary files named after a target, a process id and a number, writes the target once,
 * and checks which of them the write cleared away.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace parlune {
namespace {

// The pid of a process that has ended (and been reaped).
pid_t endedProcess() {
  // The child leaves through _exit, so it does not flush buffers or run exit handlers copied from
  // the test process. It must also be reaped: until then its id still belongs to a zombie and
  // would look alive.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "half"; }

TEST(WriteFileAtomically, RemovesOnlyTheLeftoversOfWritersThatAreGone) {
  testing::TempDir folder;
  const std::filesystem::path target = std::filesystem::path(folder.path()) / "devices.json";
  const std::filesystem::path dir = folder.path();
  const auto gone = dir / (".devices.json.tmp-" + std::to_string(endedProcess()) + "-12345");
  const auto running = dir / (".devices.json.tmp-" + std::to_string(::getppid()) + "-1");
  const auto own = dir / (".devices.json.tmp-" + std::to_string(::getpid()) + "-7");
  // Its writer is gone as well, but the name belongs to another target, so this write must leave
  // it.
  const auto otherFile = dir / (".identity.dat.tmp-" + std::to_string(endedProcess()) + "-3");
  // No process id can be read from "abc", so nothing shows that the writer has ended and the file
  // stays.
  const auto unreadable = dir / ".devices.json.tmp-abc-1";
  for (const auto& path : {gone, running, own, otherFile, unreadable}) touch(path);

  ASSERT_TRUE(writeFileAtomically(target.string(), "[]", 0600).ok());

  EXPECT_EQ(readWholeFile(target.string()).value(), "[]");
  EXPECT_FALSE(std::filesystem::exists(gone));
  for (const auto& kept : {running, own, otherFile, unreadable}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

}  // namespace
}  // namespace parlune
