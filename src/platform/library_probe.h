#pragma once
// Whether a shared library can be loaded; the library is unloaded again at once.

namespace parlune {

inline constexpr const char* kAmdEncoderRuntime = "libamfrt64.so.1";
inline constexpr const char* kNvidiaEncoderRuntime = "libnvidia-encode.so.1";

bool canLoadLibrary(const char* name);

}  // namespace parlune
