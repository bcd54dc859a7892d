#include "bridge/launch_page.h"

#include <unistd.h>

#include "core/file_io.h"

namespace parlune {
namespace {

// The address is ours (digits, hex, "/:?=."), but nothing reaches HTML or a script
// unescaped.
std::string escapedForHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '/' || c == ':' || c == '?' || c == '=' || c == '.' || c == '-' ||
                       c == '_';
    out += plain ? std::string(1, c) : "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
  }
  return out;
}

}  // namespace

std::string launchPageHtml(const std::string& launchURL) {
  const std::string url = escapedForHtml(launchURL);
  // replace() keeps the file out of the window's history, so "back" never returns to it.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         url +
         "\"><title>Parlune</title></head><body>"
         "<a id=\"go\" href=\"" +
         url +
         "\"></a><script>location.replace(document.getElementById('go').href);</script>"
         "</body></html>\n";
}

std::string launchPagePath(const std::string& folder) {
  return folder + "/window-" + std::to_string(::getpid()) + ".html";
}

Result<std::string> writeLaunchPage(const std::string& folder, const std::string& launchURL) {
  const std::string path = launchPagePath(folder);
  if (Status written = writeFileAtomically(path, launchPageHtml(launchURL), 0600); !written.ok()) {
    return Error("window launch page: " + written.error());
  }
  return "file://" + path;
}

}  // namespace parlune
