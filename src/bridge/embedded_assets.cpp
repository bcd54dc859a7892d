/*
 * Finds the file compiled into the program for a request path, and picks content types by
 * extension. findEmbeddedAsset only tidies the path; the search itself is done by
 * lookupGeneratedAsset.
 */
#include "bridge/embedded_assets.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace parlune {

// Defined in the source the build generates from frontend/dist.
std::optional<EmbeddedAsset> lookupGeneratedAsset(std::string_view path);

std::string_view contentTypeForPath(std::string_view path) {
  // Each extension carries its dot, so "app.mjs" is not taken for ".js", and "index.js.map" gets
  // the type of ".map".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (endsWith(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view requestPath) {
  // The cut comes before the root test, so "/?token=ab" shrinks to "/" and is then looked up as
  // "/index.html".
  const auto query = requestPath.find_first_of("?#");
  if (query != std::string_view::npos) requestPath = requestPath.substr(0, query);
  if (requestPath.empty() || requestPath == "/") requestPath = "/index.html";
  return lookupGeneratedAsset(requestPath);
}

}  // namespace parlune
