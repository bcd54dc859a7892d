#pragma once
// The user interface's built files (frontend/dist), compiled into the executable by the
// build: the program serves them from memory and reads no file at run time.

#include <optional>
#include <string_view>

namespace parlune {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index.js"
  std::string_view contentType;
  std::string_view data;
};

// The file served for a request path ("/" is "/index.html"); nothing for unknown paths.
std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view requestPath);

// The content type for a file name, by its extension.
std::string_view contentTypeForPath(std::string_view path);

}  // namespace parlune
