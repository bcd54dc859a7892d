#pragma once
// UTF-8 repair and conversion for texts that cross into the program from outside (the
// clipboard of other programs, texts handed to them).

#include <string>
#include <string_view>

namespace parlune {

// The text with every byte that is not part of a well-formed UTF-8 sequence (including
// encoded surrogates and overlong forms) replaced by U+FFFD.
std::string toValidUTF8(std::string_view text);

// ISO 8859-1 bytes as UTF-8.
std::string latin1ToUTF8(std::string_view text);

// UTF-8 as ISO 8859-1; characters outside it become '?'. Invalid bytes count as U+FFFD.
std::string utf8ToLatin1(std::string_view text);

}  // namespace parlune
