#include "local/runtime_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "core/settings.h"
#include "support/lookalike_process.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// Points the record location at a private folder, so no test touches the machine's real
// records.
class RecordFolders : public ::testing::Test {
 protected:
  RecordFolders() : previous_(settings().runtimeRecordFolder) {
    mutableSettings().runtimeRecordFolder = folder.path();
  }
  ~RecordFolders() override { mutableSettings().runtimeRecordFolder = previous_; }

  LocalRuntimeRecord record(std::string mode, long pid, std::chrono::seconds age) const {
    return {std::move(mode), "/run/parlune/control-1-1.sock", pid,
            formatRFC3339(std::chrono::system_clock::now() - age)};
  }

  TempDir folder;

 private:
  std::string previous_;
};

// The id of a process that has ended and been reaped.
long endedProcessID() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(RecordFolders, TheTestFolderReplacesTheDefaultLocations) {
  EXPECT_EQ(localRuntimePaths("desktop"), std::vector<std::string>{folder.file("desktop.json")});
  EXPECT_EQ(localRuntimePaths("service"), std::vector<std::string>{folder.file("service.json")});
  EXPECT_EQ(ownRuntimeRecordPath("service").value(), folder.file("service.json"));
}

TEST(RuntimeRecordLocations, TheServiceRecordIsRootsAlone) {
  const std::string previous = settings().runtimeRecordFolder;
  mutableSettings().runtimeRecordFolder.clear();
  const auto locations = runtimeRecordLocations("service");
  mutableSettings().runtimeRecordFolder = previous;
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].path, "/run/parlune/service.json");
  EXPECT_EQ(locations[0].owners, std::vector<uid_t>{0});
}

// A test folder another user could write to would let them speak for the service to root.
TEST(RuntimeRecordLocations, AFolderOthersMayWriteIsRefusedAsTheTestFolder) {
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string previous = settings().runtimeRecordFolder;
  mutableSettings().runtimeRecordFolder = shared.path();
  auto refused = ownRuntimeRecordPath("service");
  mutableSettings().runtimeRecordFolder = previous;
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("RUNTIME_RECORD_DIR refused"), std::string::npos)
      << refused.error();
}

// What another local user might leave where a record is expected: none of it is read, and
// nothing waits (a pipe would block a reader that opened it plainly).
TEST_F(RecordFolders, LinksPipesForeignAndOversizedFilesAreNoRecords) {
  const std::string path = folder.file("service.json");
  ASSERT_TRUE(
      writeLocalRuntimeRecord(folder.file("real.json"), record("service", getpid(), 0s)).ok());
  const auto expectRefused = [&](const char* what) {
    auto read = readLocalRuntimeRecord(path, {0, ::geteuid()});
    EXPECT_FALSE(read.ok()) << what;
    EXPECT_FALSE(discoverServiceRuntime().has_value()) << what;
    std::filesystem::remove(path);
  };
  std::filesystem::create_symlink(folder.file("real.json"), path);
  expectRefused("a link to a good record");
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  expectRefused("a pipe");
  {
    testing::writeFile(path, encodeLocalRuntimeRecord(record("service", getpid(), 0s)));
    std::filesystem::resize_file(path, 200 * 1024 * 1024);  // sparse: costs nothing here
  }
  expectRefused("a 200 MB file");
  testing::writeFile(path, encodeLocalRuntimeRecord(record("service", getpid(), 0s)));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    expectRefused("a file of another user");
  }
}

TEST_F(RecordFolders, ARecordNamingAProgramThatMerelyLooksLikeOursIsIgnored) {
  testing::LookalikeProcess fake(folder.path(), "parlune-fake");
  ASSERT_TRUE(
      writeLocalRuntimeRecord(folder.file("desktop.json"), record("desktop", fake.pid(), 0s)).ok());
  EXPECT_FALSE(discoverDesktopRuntime().has_value());
}

TEST_F(RecordFolders, TheRecordIsTwoSpaceJSONWithoutATrailingLineBreak) {
  const LocalRuntimeRecord written{"service", "/run/parlune/control-9-1.sock", 77,
                                   "2026-12-15T07:00:00Z"};
  EXPECT_EQ(encodeLocalRuntimeRecord(written),
            "{\n  \"mode\": \"service\",\n  \"controlSocket\": \"/run/parlune/control-9-1.sock\",\n"
            "  \"pid\": 77,\n  \"updatedAt\": \"2026-12-15T07:00:00Z\"\n}");
  const std::string path = folder.file("nested/more/service.json");
  ASSERT_TRUE(writeLocalRuntimeRecord(path, written).ok());
  auto read = readLocalRuntimeRecord(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->controlSocket, written.controlSocket);
  EXPECT_EQ(read->pid, 77);
  EXPECT_EQ(read->updatedAt, written.updatedAt);
}

TEST_F(RecordFolders, UnreadableRecordsAreErrors) {
  // A pid must be a whole number that fits: 1e300 has no pid's value (and converting it
  // is undefined), 4.5 is none either.
  for (const char* content :
       {"", "not json", R"({"pid": "seven"})", "[1,2]", R"({"pid": 1e300})", R"({"pid": 4.5})",
        R"({"pid": -1e300})", R"({"pid": 18446744073709551615})"}) {
    testing::writeFile(folder.file("bad.json"), content);
    EXPECT_FALSE(readLocalRuntimeRecord(folder.file("bad.json")).ok()) << content;
  }
  EXPECT_FALSE(readLocalRuntimeRecord(folder.file("missing.json")).ok());
}

TEST(RuntimeRecordTime, FormatsLocalTimeWithTrimmedFractionAndOffset) {
  struct Case {
    const char* zone;
    long long nanos;
    const char* expected;
  } cases[] = {
      {"UTC0", 0, "2026-12-15T07:00:00Z"},
      {"UTC0", 120000000, "2026-12-15T07:00:00.12Z"},
      {"UTC0", 123456789, "2026-12-15T07:00:00.123456789Z"},
      {"<+03>-3", 500000000, "2026-12-15T10:00:00.5+03:00"},
      {"<-0530>5:30", 0, "2026-12-15T01:30:00-05:30"},
  };
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1797318000));
  for (const Case& c : cases) {
    ScopedEnv zone("TZ", c.zone);
    tzset();
    const auto time = base + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::nanoseconds(c.nanos));
    EXPECT_EQ(formatRFC3339(time), c.expected) << c.zone;
    auto parsed = parseRFC3339(c.expected);
    ASSERT_TRUE(parsed.has_value()) << c.expected;
    EXPECT_EQ(*parsed, time) << c.expected;
  }
  tzset();
}

TEST(RuntimeRecordTime, RejectsWhatIsNotRFC3339) {
  for (const char* text :
       {"", "2026-12-15", "2026-12-15 07:00:00Z", "2026-12-15T07:00:00", "2026-12-15T07:00:00.Z",
        "2026-13-15T07:00:00Z", "2026-12-15T07:00:00+0300", "2026-12-15T07:00:00Zjunk",
        // Signs and spaces where digits belong (sscanf reads them as numbers).
        "2026-12-15T-1:-1:-1Z", "2026-12-15T 7:00:00Z", "+026-12-15T07:00:00Z",
        "2026-12-15T07:00:00+-1:00", "2026-12-15T07:00:00+03: 0",
        // Beyond the clock's range (nanoseconds in 64 bits).
        "1012-03-05T10:07:00Z", "2999-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(text).has_value()) << text;
  }
}

TEST(RuntimeRecordFreshness, FollowsTheAgeRules) {
  const auto now = std::chrono::system_clock::now();
  const auto at = [&](std::chrono::seconds age) {
    return LocalRuntimeRecord{"desktop", "", 1, formatRFC3339(now - age)};
  };
  EXPECT_TRUE(recordFresh(at(11s), 12s, now));
  EXPECT_TRUE(recordFresh(at(12s), 12s, now));
  EXPECT_FALSE(recordFresh(at(13s), 12s, now));
  EXPECT_TRUE(recordFresh(at(3600s), 0s, now)) << "no maximum age: always fresh";
  EXPECT_TRUE(recordFresh(LocalRuntimeRecord{}, -1s, now));
  EXPECT_FALSE(recordFresh(LocalRuntimeRecord{}, 12s, now)) << "empty time is never fresh";
  EXPECT_FALSE(recordFresh(LocalRuntimeRecord{"desktop", "", 1, "yesterday"}, 12s, now));
  // Its age in nanoseconds does not fit 64 bits: still old, not wrapped round to fresh.
  EXPECT_FALSE(recordFresh(LocalRuntimeRecord{"desktop", "", 1, "1700-01-01T00:00:00Z"}, 12s, now));
  EXPECT_TRUE(recordFresh(LocalRuntimeRecord{"desktop", "", 1, "2200-01-01T00:00:00Z"}, 12s, now))
      << "a time ahead of the clock counts as fresh, as before";
}

TEST_F(RecordFolders, TheDesktopIsFoundOnlyWhileFreshAndAlive) {
  const std::string path = localRuntimePaths("desktop").back();
  EXPECT_FALSE(discoverDesktopRuntime().has_value()) << "no record";

  ASSERT_TRUE(writeLocalRuntimeRecord(path, record("desktop", getpid(), 1s)).ok());
  auto found = discoverDesktopRuntime();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, getpid());

  ASSERT_TRUE(writeLocalRuntimeRecord(path, record("desktop", getpid(), 13s)).ok());
  EXPECT_FALSE(discoverDesktopRuntime().has_value()) << "13 s old";

  ASSERT_TRUE(writeLocalRuntimeRecord(path, record("desktop", endedProcessID(), 0s)).ok());
  EXPECT_FALSE(discoverDesktopRuntime().has_value()) << "process gone";
}

TEST_F(RecordFolders, TheServiceIsFoundWhileAliveHoweverOld) {
  const std::string path = localRuntimePaths("service").back();
  ASSERT_TRUE(writeLocalRuntimeRecord(path, record("service", getpid(), 86400s)).ok());
  EXPECT_TRUE(discoverServiceRuntime().has_value());
  ASSERT_TRUE(writeLocalRuntimeRecord(path, record("service", endedProcessID(), 0s)).ok());
  EXPECT_FALSE(discoverServiceRuntime().has_value());
}

}  // namespace
}  // namespace parlune
