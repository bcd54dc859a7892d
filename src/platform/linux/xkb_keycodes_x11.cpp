#include "platform/linux/xkb_keycodes_x11.h"

#include <cstring>

// Xlib last: it defines Status as a macro.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#undef Status

namespace parlune::x11 {
namespace {

// Names are up to four characters, not terminated when they use all four.
std::string keyName(const char* name) {
  return std::string(name, strnlen(name, XkbKeyNameLength));
}

}  // namespace

std::map<std::string, unsigned char, std::less<>> readKeycodesByName(XDisplay* display) {
  std::map<std::string, unsigned char, std::less<>> keycodes;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return keycodes;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success &&
      keyboard->names && keyboard->names->keys) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      const std::string name = keyName(keyboard->names->keys[code].name);
      // A name given twice is the first keycode's: that is where the keycode set puts it.
      if (!name.empty()) keycodes.emplace(name, static_cast<unsigned char>(code));
    }
    for (int i = 0; keyboard->names->key_aliases && i < keyboard->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& alias = keyboard->names->key_aliases[i];
      const auto real = keycodes.find(keyName(alias.real));
      if (real != keycodes.end()) keycodes.emplace(keyName(alias.alias), real->second);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return keycodes;
}

}  // namespace parlune::x11
