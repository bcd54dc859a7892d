/*
 * Checks the update check's functions against exact results for fixed inputs: cutting a file name
 * out of a path, folding text into a short preview, comparing versions, reading dialog answers,
 * escaping a path segment and writing JSON. The tests share no fixture or state, so they can run
 * in any order. Table-driven cases stream their input into the failure message, since the line
 * number alone would not tell which row failed.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <string>

namespace parlune {
namespace {

// Slash and backslash both separate elements, and trailing separators are dropped first, so
// "dir\\sub/" gives "sub". A last element of "." or ".." becomes empty, so callers must expect an
// empty name.
TEST(SanitizeInstallerFilename, KeepsOnlyTheLastPathElement) {
  struct Case {
    const char* given;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Parlune_1.2.0_amd64.deb", "Parlune_1.2.0_amd64.deb"},
           {"  Parlune.deb \n", "Parlune.deb"},
           {"..\\..\\Windows\\System32\\evil.deb", "evil.deb"},
           {"../../etc/cron.d/evil", "evil"},
           {"/abs/path/pkg.deb/", "pkg.deb"},
           {"dir\\sub/", "sub"},
           {"..", ""},
           {".", ""},
           {"a/..", ""},
           {"///", ""},
           {"\\", ""},
           {"   ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(sanitizeInstallerFilename(c.given), c.expected) << '"' << c.given << '"';
  }
}

TEST(CleanResponsePreview, FoldsWhiteSpaceAndCutsAt180Bytes) {
  EXPECT_EQ(cleanResponsePreview("  <html>\n\t<body>  x </body>\r\n</html> "),
            "<html> <body> x </body> </html>");
  EXPECT_EQ(cleanResponsePreview(""), "");
  const std::string exact(180, 'a');
  EXPECT_EQ(cleanResponsePreview(exact), exact);
  // The three dots come on top of the limit: 182 bytes in give 180 plus 3, so 183 out.
  EXPECT_EQ(cleanResponsePreview(exact + "bc"), exact + "...");
}

// Updates only move forward: an older or equal version offered by the server is no
// update (an older signed package would otherwise reinstall old faults).
TEST(UpdateDecision, OnlyANewerRemoteVersionIsAnUpdate) {
  EXPECT_FALSE(isUpdateRequired("1.0.0", "1.0.0"));
  EXPECT_FALSE(isUpdateRequired("1.0.0", ""));
  EXPECT_TRUE(isUpdateRequired("1.0.0", "1.0.1"));
  // Number parts compare as numbers; as plain text "1.10.0" would sort before "1.9.0".
  EXPECT_TRUE(isUpdateRequired("1.9.0", "1.10.0"));
  EXPECT_FALSE(isUpdateRequired("2.0.0", "1.0.0"));
  EXPECT_TRUE(isUpdateRequired("1.0.0", "1.0.0-rc"));  // a revision sorts after none
  // A tilde sorts before the end of the string, as in Debian versions, so this one is older than
  // 1.0.0.
  EXPECT_FALSE(isUpdateRequired("1.0.0", "1.0.0~rc"));
  EXPECT_FALSE(isUpdateRequired("1.0.0", "<html>"));
}

TEST(UpdateDecision, AcceptedDialogAnswers) {
  for (const char* yes : {"Evet", "  Evet ", "OK", "ok", "Tamam", "yes", "YES"}) {
    EXPECT_TRUE(isUpdateAcceptedChoice(yes)) << yes;
  }
  for (const char* no : {"Hayir", "", "no", "evet!", "e"}) {
    EXPECT_FALSE(isUpdateAcceptedChoice(no)) << no;
  }
}

TEST(PathEscape, EscapesEverythingThatCouldLeaveTheSegment) {
  EXPECT_EQ(pathEscape("Parlune_1.0_amd64.deb"), "Parlune_1.0_amd64.deb");
  EXPECT_EQ(pathEscape("a b/c?d#e;f,g%h"), "a%20b%2Fc%3Fd%23e%3Bf%2Cg%25h");
  EXPECT_EQ(pathEscape("x+y=z@$&:~"), "x+y=z@$&:~");
  // Escaping works byte by byte, so one two-byte UTF-8 character gives two escapes.
  EXPECT_EQ(pathEscape("\xc3\xbc"), "%C3%BC");
}

TEST(UpdateJson, OptionalFieldsAreLeftOut) {
  EXPECT_EQ(Json(UpdateInfo{true, "1.0.0", "1.1.0", ""}).dump(),
            R"({"required":true,"localVersion":"1.0.0","remoteVersion":"1.1.0"})");
  // An empty remoteVersion is still written; only an empty error drops its key.
  EXPECT_EQ(Json(UpdateInfo{false, "1.0.0", "", "boom"}).dump(),
            R"({"required":false,"localVersion":"1.0.0","remoteVersion":"","error":"boom"})");
  EXPECT_EQ(Json(UpdateStatusPayload{true, "x", false}).dump(), R"({"active":true,"message":"x"})");
  EXPECT_EQ(Json(UpdateStatusPayload{false, "y", true}).dump(),
            R"({"active":false,"message":"y","error":true})");
}

}  // namespace
}  // namespace parlune
