#pragma once
// The encrypted local value stored in identity files: standard Base64 of a 12-byte random
// nonce followed by the AES-256-GCM ciphertext and its 16-byte tag. The key is the
// SHA-256 digest of the local code secret.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// Under the configured local code secret.
Result<std::string> encryptLocalCodeValue(std::string_view text);
Result<std::string> decryptLocalCodeValue(std::string_view fileContent);

// Under an explicit secret (tests, and callers that hold another secret).
Result<std::string> encryptLocalCodeValue(std::string_view text, std::string_view secret);
Result<std::string> decryptLocalCodeValue(std::string_view fileContent, std::string_view secret);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

// Bytes from the system's cryptographic random source.
Result<std::string> randomBytes(std::size_t count);

}  // namespace parlune
