#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>

namespace parlune {

// Removes leading and trailing white space (space, tab, CR, LF, VT, FF and the Unicode
// spaces NEL, NBSP and the U+2000 block that programs commonly treat as white space).
std::string trimSpace(std::string_view text);

std::string toLowerASCII(std::string_view text);
std::string toUpperASCII(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Lower-case hexadecimal digits of bytes, and back (either case): false, leaving bytes as
// they were, when the text has an odd length or a character that is not a hex digit.
std::string toHex(std::string_view bytes);
bool fromHex(std::string_view text, std::string& bytes);

}  // namespace parlune
