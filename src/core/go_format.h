#pragma once
// printf-style formatting with the verbs the program's log texts are written in:
// %s %v %d %t %q %x %f %g (with flags, width and precision) and %%. Keeping the texts
// in this form lets every log line be written exactly as users and tools expect it.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace parlune {

class FormatArg {
 public:
  using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string_view>;

  FormatArg(bool v) : value_(v) {}  // NOLINT: implicit on purpose, used in argument lists
  FormatArg(const char* v) : value_(std::string_view(v ? v : "")) {}  // NOLINT
  FormatArg(std::string_view v) : value_(v) {}                        // NOLINT
  FormatArg(const std::string& v) : value_(std::string_view(v)) {}    // NOLINT
  FormatArg(double v) : value_(v) {}                                  // NOLINT
  FormatArg(float v) : value_(static_cast<double>(v)) {}              // NOLINT
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  FormatArg(I v) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      value_ = static_cast<std::uint64_t>(v);
    }
  }

  const Value& value() const { return value_; }

 private:
  Value value_;
};

std::string formatArgs(std::string_view format, const FormatArg* args, std::size_t count);

template <typename... Args>
std::string goFormat(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatArgs(format, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return formatArgs(format, list, sizeof...(Args));
  }
}

// The double-quoted, escaped form of a text (as %q prints it).
std::string quoteText(std::string_view text);

}  // namespace parlune
