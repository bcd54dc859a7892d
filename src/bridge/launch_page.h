#pragma once
// The page a window is started on. The browser's command line is readable by every local
// user (/proc/PID/cmdline), so it names only this file; the file (0600, in the owner's
// runtime folder) holds the one-time launch address and sends the browser on to it.

#include <string>

#include "core/result.h"

namespace parlune {

// The page's HTML: it replaces itself with launchURL (a loopback http address).
std::string launchPageHtml(const std::string& launchURL);

// Writes the page as "<folder>/window-<pid>.html" (mode 0600, replaced atomically) and
// answers its file:// address.
Result<std::string> writeLaunchPage(const std::string& folder, const std::string& launchURL);

// The file writeLaunchPage uses in folder.
std::string launchPagePath(const std::string& folder);

}  // namespace parlune
