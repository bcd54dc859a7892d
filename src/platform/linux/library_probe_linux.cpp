/*
 * Tests whether a shared library loads, by opening it and closing it again.
 */
#include <dlfcn.h>

#include "platform/library_probe.h"

namespace parlune {

bool canLoadLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace parlune
