/*
 * Runs one side of a password-based key agreement. The password and salt are stretched into a
 * scalar w, start blinds a random public share with w, and finish strips the blinding from the
 * peer's share and hashes the exchange into a shared key and two confirmations. The shared key
 * should be relied on only after the peer's confirmation has passed spake2ConfirmationMatches.
 * Each public step that does curve arithmetic builds its own Curve, so a Spake2 object holds just
 * its role and byte strings, and finish does not change it.
 */
#include "identity/spake2.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <memory>

namespace parlune {
namespace {

// The suite's fixed points M and N for P-256 (compressed), chosen so that nobody knows
// their discrete logarithms.
constexpr std::array<unsigned char, 33> kPointM = {
    0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d,
    0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3,
    0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
constexpr std::array<unsigned char, 33> kPointN = {
    0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d,
    0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01,
    0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

constexpr std::size_t kScalarBytes = 32;
// One format byte followed by the 32-byte x and y coordinates.
constexpr std::size_t kPointBytes = 65;
constexpr std::size_t kKeyBytes = 16;  // Ke and Ka: the two halves of the transcript's digest

struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
// Clears the number's memory before freeing it, because these numbers include the secret scalar
// and w.
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct ContextFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;
using ContextPtr = std::unique_ptr<BN_CTX, ContextFree>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The curve with the points and numbers of one computation.
struct Curve {
  // Either allocation can fail, so ready() must be checked before the other methods, which use the
  // group unchecked.
  GroupPtr group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
  ContextPtr context{BN_CTX_new()};

  bool ready() const { return group && context; }
  const BIGNUM* order() const { return EC_GROUP_get0_order(group.get()); }
  PointPtr newPoint() const { return PointPtr(EC_POINT_new(group.get())); }

  // OpenSSL refuses bytes that do not describe a point on the curve, so this is also the validity
  // check for a peer's share. Null means failure.
  PointPtr decode(std::string_view bytes) const {
    PointPtr point = newPoint();
    if (!point || EC_POINT_oct2point(group.get(), point.get(), bytesOf(bytes), bytes.size(),
                                     context.get()) != 1) {
      return nullptr;
    }
    return point;
  }
  PointPtr fixedPoint(const std::array<unsigned char, 33>& compressed) const {
    return decode(
        std::string_view(reinterpret_cast<const char*>(compressed.data()), compressed.size()));
  }
  // The point at infinity encodes as a single byte, so it fails the length test and gives the
  // empty string that callers treat as an error.
  std::string encode(const EC_POINT* point) const {
    std::string bytes(kPointBytes, '\0');
    const std::size_t written = EC_POINT_point2oct(
        group.get(), point, POINT_CONVERSION_UNCOMPRESSED,
        reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), context.get());
    return written == kPointBytes ? bytes : std::string();
  }
};

BignumPtr numberOf(std::string_view bigEndian) {
  return BignumPtr(BN_bin2bn(bytesOf(bigEndian), static_cast<int>(bigEndian.size()), nullptr));
}

// Pads with leading zeros to a fixed width: the number 5 becomes 31 zero bytes and 0x05. Both
// sides hash w in this form, so a dropped leading zero would make their transcripts differ. An
// empty string means failure.
std::string scalarBytes(const BIGNUM* number) {
  std::string bytes(kScalarBytes, '\0');
  if (BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size())) != static_cast<int>(kScalarBytes)) {
    return std::string();
  }
  return bytes;
}

// A big-endian number reduced modulo the group order, as 32 bytes.
Result<std::string> reduced(const Curve& curve, std::string_view bigEndian) {
  BignumPtr number = numberOf(bigEndian);
  BignumPtr remainder(BN_new());
  if (!number || !remainder ||
      BN_nnmod(remainder.get(), number.get(), curve.order(), curve.context.get()) != 1) {
    return Error("spake2: scalar reduction failed");
  }
  std::string bytes = scalarBytes(remainder.get());
  if (bytes.empty()) return Error("spake2: scalar encoding failed");
  return bytes;
}

// The length prefix keeps neighbouring parts apart: "ab" then "c" cannot produce the same bytes as
// "a" then "bc". A 65-byte share is preceded by 0x41 and seven zero bytes.
void appendWithLength(std::string& transcript, std::string_view part) {
  std::uint64_t length = part.size();
  for (int i = 0; i < 8; ++i) {  // little-endian, as the transcript's lengths are
    transcript.push_back(static_cast<char>(length & 0xff));
    length >>= 8;
  }
  transcript.append(part);
}

// A real MAC is 32 bytes long, so the empty string is free to signal failure.
std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string mac(SHA256_DIGEST_LENGTH, '\0');
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(),
            reinterpret_cast<unsigned char*>(mac.data()), &length) ||
      length != SHA256_DIGEST_LENGTH) {
    return std::string();
  }
  return mac;
}

// HKDF-SHA256 (RFC 5869) without salt, for one block of output: all the confirmation keys
// need.
std::string hkdfOneBlock(std::string_view inputKey, std::string_view info) {
  const std::string pseudoRandomKey = hmacSha256(std::string(SHA256_DIGEST_LENGTH, '\0'), inputKey);
  if (pseudoRandomKey.empty()) return std::string();
  std::string block(info);
  // The block counter of the expansion step; the first block has no earlier block to chain from.
  block.push_back('\x01');
  return hmacSha256(pseudoRandomKey, block);
}

// Draws from 0 up to the order minus one and repeats on zero, since a zero scalar would add
// nothing random to the share and startWithScalar refuses it.
Result<std::string> randomScalar(const Curve& curve) {
  BignumPtr number(BN_new());
  if (!number) return Error("spake2: out of memory");
  do {
    if (BN_priv_rand_range(number.get(), curve.order()) != 1) {
      return Error("spake2: no random scalar");
    }
  } while (BN_is_zero(number.get()));
  std::string bytes = scalarBytes(number.get());
  if (bytes.empty()) return Error("spake2: scalar encoding failed");
  return bytes;
}

}  // namespace

Result<Spake2> Spake2::start(Spake2Role role, std::string_view w, std::string idA,
                             std::string idB) {
  Curve curve;
  if (!curve.ready()) return Error("spake2: P-256 unavailable");
  auto scalar = randomScalar(curve);
  if (!scalar.ok()) return Error(scalar.error());
  return startWithScalar(role, w, std::move(idA), std::move(idB), scalar.value());
}

Result<Spake2> Spake2::startWithScalar(Spake2Role role, std::string_view w, std::string idA,
                                       std::string idB, std::string_view scalar) {
  Curve curve;
  if (!curve.ready()) return Error("spake2: P-256 unavailable");
  // Reduction comes first, so the w used for the blinding here is the same 32 bytes finish later
  // hashes.
  auto wReduced = reduced(curve, w);
  if (!wReduced.ok()) return Error(wReduced.error());
  auto own = reduced(curve, scalar);
  if (!own.ok()) return Error(own.error());
  BignumPtr ownNumber = numberOf(own.value());
  BignumPtr wNumber = numberOf(wReduced.value());
  // The two sides must take different roles: each blinds with its own fixed point, and finish
  // removes the other one.
  PointPtr blinding = curve.fixedPoint(role == Spake2Role::A ? kPointM : kPointN);
  PointPtr share = curve.newPoint();
  // The zero test follows the reduction, so a scalar equal to the group order is refused as well.
  if (!ownNumber || !wNumber || !blinding || !share || BN_is_zero(ownNumber.get())) {
    return Error("spake2: bad scalar");
  }
  // A sends x*P + w*M, B sends y*P + w*N.
  if (EC_POINT_mul(curve.group.get(), share.get(), ownNumber.get(), blinding.get(), wNumber.get(),
                   curve.context.get()) != 1) {
    return Error("spake2: share computation failed");
  }
  std::string shareBytes = curve.encode(share.get());
  if (shareBytes.empty()) return Error("spake2: share encoding failed");
  return Spake2(role, std::move(wReduced.value()), std::move(idA), std::move(idB),
                std::move(own.value()), std::move(shareBytes));
}

Result<Spake2Keys> Spake2::finish(std::string_view peerShare, std::string_view aad) const {
  Curve curve;
  if (!curve.ready()) return Error("spake2: P-256 unavailable");
  // The exact length rules out compressed points and the one-byte form of infinity, which decoding
  // alone would accept. It also means both sides hash a share in the same form.
  if (peerShare.size() != kPointBytes) return Error("spake2: the peer's share is no point");
  PointPtr peer = curve.decode(peerShare);
  if (!peer || EC_POINT_is_at_infinity(curve.group.get(), peer.get())) {
    return Error("spake2: the peer's share is no point");
  }
  // Remove the peer's blinding: A computes x*(Y - w*N), B computes y*(X - w*M). P-256 has
  // cofactor 1, so no further multiplication is needed.
  PointPtr peerBlinding = curve.fixedPoint(role_ == Spake2Role::A ? kPointN : kPointM);
  BignumPtr wNumber = numberOf(w_);
  BignumPtr ownNumber = numberOf(scalar_);
  PointPtr unblinded = curve.newPoint();
  PointPtr shared = curve.newPoint();
  // The steps run in order: w times the peer's fixed point, its negation, the sum with the peer's
  // share, then the product with the own scalar. With equal w, A reaches x*(y*P) and B reaches
  // y*(x*P), the same point. With a different w part of the blinding remains, and the results
  // disagree.
  if (!peerBlinding || !wNumber || !ownNumber || !unblinded || !shared ||
      EC_POINT_mul(curve.group.get(), unblinded.get(), nullptr, peerBlinding.get(), wNumber.get(),
                   curve.context.get()) != 1 ||
      EC_POINT_invert(curve.group.get(), unblinded.get(), curve.context.get()) != 1 ||
      EC_POINT_add(curve.group.get(), unblinded.get(), unblinded.get(), peer.get(),
                   curve.context.get()) != 1 ||
      EC_POINT_mul(curve.group.get(), shared.get(), nullptr, unblinded.get(), ownNumber.get(),
                   curve.context.get()) != 1) {
    return Error("spake2: key computation failed");
  }
  // The own scalar is nonzero and the order is prime, so this happens only when the peer's share
  // was exactly its blinding, with nothing left after the removal.
  if (EC_POINT_is_at_infinity(curve.group.get(), shared.get())) {
    return Error("spake2: the peer's share gives no key");
  }
  const std::string sharedPoint = curve.encode(shared.get());
  if (sharedPoint.empty()) return Error("spake2: key encoding failed");

  // Shares are ordered by role, not by who is computing, so that both sides build an identical
  // transcript.
  const std::string_view shareA = role_ == Spake2Role::A ? std::string_view(share_) : peerShare;
  const std::string_view shareB = role_ == Spake2Role::A ? peerShare : std::string_view(share_);
  std::string transcript;
  appendWithLength(transcript, idA_);
  appendWithLength(transcript, idB_);
  appendWithLength(transcript, shareA);
  appendWithLength(transcript, shareB);
  appendWithLength(transcript, sharedPoint);
  appendWithLength(transcript, w_);

  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(bytesOf(transcript), transcript.size(), reinterpret_cast<unsigned char*>(digest.data()));
  // Bytes 0 to 15 of the digest become the shared key; bytes 16 to 31 only feed the confirmation
  // keys.
  const std::string sharedKey = digest.substr(0, kKeyBytes);
  // The aad enters here and nowhere else. Two sides with different aad still get the same
  // sharedKey, and only the confirmations reveal the mismatch, so skipping their check would lose
  // that binding.
  const std::string confirmationKeys = hkdfOneBlock(std::string_view(digest).substr(kKeyBytes),
                                                    std::string("ConfirmationKeys").append(aad));
  if (confirmationKeys.size() != 2 * kKeyBytes) return Error("spake2: HKDF failed");
  Spake2Keys keys;
  keys.sharedKey = sharedKey;
  // Each direction has its own 16-byte key, so a side's confirmation sent back to it does not pass
  // as the peer's.
  keys.confirmationA = hmacSha256(confirmationKeys.substr(0, kKeyBytes), transcript);
  keys.confirmationB = hmacSha256(confirmationKeys.substr(kKeyBytes), transcript);
  // The transcript ends with w, which stands for the password.
  OPENSSL_cleanse(transcript.data(), transcript.size());
  if (keys.confirmationA.empty() || keys.confirmationB.empty()) {
    return Error("spake2: HMAC failed");
  }
  return keys;
}

// Both sides must use the same password, salt and round count. Changing kSpake2Iterations on one
// side alone gives another w, and the confirmations then fail.
Result<std::string> spake2PasswordScalar(std::string_view password, std::string_view salt) {
  Curve curve;
  if (!curve.ready()) return Error("spake2: P-256 unavailable");
  // 64 bytes for a 32-byte order: the reduction's bias is negligible.
  std::array<unsigned char, 64> stretched{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                        static_cast<int>(salt.size()), kSpake2Iterations, EVP_sha256(),
                        static_cast<int>(stretched.size()), stretched.data()) != 1) {
    return Error("spake2: PBKDF2 failed");
  }
  auto w = reduced(
      curve, std::string_view(reinterpret_cast<const char*>(stretched.data()), stretched.size()));
  // Wiped before the result is returned, whether or not the reduction succeeded.
  OPENSSL_cleanse(stretched.data(), stretched.size());
  return w;
}

// Empty texts never match, because an empty string stands for a failed MAC in this code. Lengths
// are compared first since CRYPTO_memcmp reads the same number of bytes from both.
bool spake2ConfirmationMatches(std::string_view expected, std::string_view offered) {
  return expected.size() == offered.size() && !expected.empty() &&
         CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace parlune
