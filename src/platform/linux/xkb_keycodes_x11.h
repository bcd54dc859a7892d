#pragma once
// The keycodes of an X server's keyboard by their XKB key names ("AC01" -> 38 with the
// evdev keycode set), read from the server, so a position is found whatever keycode set
// the server uses.

#include <functional>
#include <map>
#include <string>

#include "platform/linux/x11_connection.h"

namespace parlune::x11 {

// Key name -> keycode for every named key, and every alias the keycode set defines ("MENU"
// for "COMP" where both exist) for a key it does not name directly. Empty when the server
// has no XKB or the names cannot be read.
std::map<std::string, unsigned char, std::less<>> readKeycodesByName(XDisplay* display);

}  // namespace parlune::x11
