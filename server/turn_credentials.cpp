/*
 * Derives a user name and its keyed digest from the secret and the given time alone, so nothing is
 * stored per credential.
 */
#include "turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace parlune::server {

TurnCredential makeTurnCredential(const std::string& secret, std::chrono::seconds lifetime,
                                  std::chrono::system_clock::time_point now) {
  TurnCredential out;
  // With now at 1000 s and a lifetime of 86400 s the user name is "87400".
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) + lifetime;
  out.username = std::to_string(expiry.count());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(out.username.data()), out.username.size(), digest,
       &digestLength);
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends; a
  // 20-byte SHA-1 digest gives 28 characters.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
  out.credential.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedLength));
  return out;
}

}  // namespace parlune::server
