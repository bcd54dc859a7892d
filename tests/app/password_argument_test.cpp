/*
 * Checks how the password argument is turned into a password: "-" reads one line from a
 * descriptor, and other text is taken as the password itself, with a warning. Pipes play the part
 * of standard input, so a table can cover line endings, missing input and overlong lines. The last
 * test reads the pipe again afterwards to see what was left in it.
 */
#include "app/password_argument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace parlune {
namespace {

// A pipe holding the given input, closed for writing, as standard input would be.
class PipeInput {
 public:
  // The whole input is written before anyone reads, so it must fit the pipe's buffer or the write
  // would block. The longest case has 5000 bytes, and a Linux pipe holds 64 KiB by default.
  // Closing the write end then lets a reader reach the end of input instead of waiting for more.
  explicit PipeInput(const std::string& input) {
    EXPECT_EQ(::pipe(fds_), 0);
    EXPECT_EQ(::write(fds_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds_[1]);
  }
  ~PipeInput() { ::close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

struct LineCase {
  const char* name;
  std::string input;
  bool ok;
  std::string password;
};

class PasswordLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(PasswordLineTest, ReadsOneLine) {
  PipeInput input(GetParam().input);
  auto password = resolvePasswordArgument("-", input.fd(), {});
  ASSERT_EQ(password.ok(), GetParam().ok) << (password.ok() ? password.value() : password.error());
  if (GetParam().ok) {
    EXPECT_EQ(password.value(), GetParam().password);
  }
}

// A lone newline is a line and gives an empty password with success, while input that ends before
// the first byte is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordLineTest,
    ::testing::Values(LineCase{"LineWithNewline", "s3cret pass\n", true, "s3cret pass"},
                      LineCase{"CarriageReturnDropped", "s3cret\r\n", true, "s3cret"},
                      LineCase{"NoNewlineAtEnd", "s3cret", true, "s3cret"},
                      LineCase{"OnlyFirstLine", "first\nsecond\n", true, "first"},
                      LineCase{"EmptyLineRemovesPassword", "\n", true, ""},
                      LineCase{"NoInputIsAnError", "", false, ""},
                      LineCase{"OverlongLineIsAnError", std::string(5000, 'x'), false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(PasswordArgument, ArgumentFormStillWorksWithAWarning) {
  std::vector<std::string> warnings;
  // The descriptor is -1, so there is nothing to read and the password can come from the argument
  // alone.
  auto password = resolvePasswordArgument(
      "on-the-command-line", -1, [&](const std::string& text) { warnings.push_back(text); });
  ASSERT_TRUE(password.ok());
  EXPECT_EQ(password.value(), "on-the-command-line");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("visible"), std::string::npos);
  EXPECT_EQ(warnings[0].find("on-the-command-line"), std::string::npos) << "the warning repeats it";
}

TEST(PasswordArgument, StandardInputFormLeavesTheRestOfTheInput) {
  PipeInput input("pw\nrest");
  ASSERT_TRUE(resolvePasswordArgument("-", input.fd(), {}).ok());
  char rest[8] = {};
  // Of the seven bytes written, "pw" and its newline take three, so four must remain. Reading
  // ahead in larger blocks would have swallowed them.
  EXPECT_EQ(::read(input.fd(), rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "rest");
}

}  // namespace
}  // namespace parlune
