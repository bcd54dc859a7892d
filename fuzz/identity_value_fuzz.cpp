// Encrypted identity values (install-code.dat, device-code.dat, user-id.dat): arbitrary
// file contents must decode to an error, never to a crash; an encrypted value must
// decrypt to itself and fail once any of its bytes is changed. Base64 round-trips.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.h"
#include "identity/local_crypto.h"

namespace {
constexpr std::string_view kSecret = "fuzz-local-code-secret-0123456789abcdef0123456";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  if (mode % 2 == 0) {
    // A file's content as read.
    (void)decryptLocalCodeValue(text, kSecret);
    auto decoded = base64Decode(text);
    if (decoded.ok()) {
      fuzz::expect(decoded->size() <= text.size() / 4 * 3, "decoded longer than its text");
    }
    return 0;
  }

  const std::string encoded = base64Encode(text);
  auto back = base64Decode(encoded);
  fuzz::expect(back.ok() && back.value() == text, "base64 round trip");

  auto sealed = encryptLocalCodeValue(text, kSecret);
  fuzz::expect(sealed.ok(), "encryption failed");
  auto opened = decryptLocalCodeValue(sealed.value(), kSecret);
  fuzz::expect(opened.ok() && opened.value() == text, "decryption of an encrypted value");

  // One changed byte of the sealed bytes must never pass the tag check.
  auto raw = base64Decode(sealed.value());
  fuzz::expect(raw.ok(), "sealed value is no Base64");
  std::string changed = raw.value();
  const std::size_t at = (mode / 2) % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ (1 + (mode >> 4)));
  fuzz::expect(!decryptLocalCodeValue(base64Encode(changed), kSecret).ok(),
               "a changed value decrypted");
  return 0;
}
