/*
 * Cuts a clipboard content into JSON messages with base64 data and joins such messages back into a
 * content. On the sending side, sendClipboardParts draws one message after another from a
 * ClipboardPartWriter and lets the channel's buffer drain in between. On the receiving side,
 * ClipboardPartReader::accept keeps the header and bytes of one transfer between calls, so the
 * parts must reach it in order. Its rejections go through refuse, which drops that transfer and
 * decides whether the sender gets an answer.
 */
#include "session/clipboard_transfer.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/go_format.h"
#include "core/json.h"
#include "core/text.h"
#include "identity/local_crypto.h"

namespace parlune {
namespace {

// While the buffer is full the sender looks again this often.
constexpr std::chrono::milliseconds kBufferPollInterval{5};

bool isKnownType(std::string_view type) {
  return type == kClipboardTextType || type == kClipboardPngType;
}

// Upper-case digits fail too: the digest is later compared as text with the lower-case output of
// clipboardDigest.
bool isDigestHex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing field and one of the wrong kind both give nullopt, so callers need one check and no
// exception handling. A number written as 7.0 is a floating-point value in JSON terms here and
// also gives nullopt.
std::optional<std::int64_t> integerField(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

std::optional<std::string> textField(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string clipboardDigest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Only a reference to the content is kept, so it must outlive the writer. The digest covers the
// whole content and is computed once, as each part repeats it.
ClipboardPartWriter::ClipboardPartWriter(std::uint32_t id, const ClipboardContent& content)
    : id_(id), content_(content), digestHex_(clipboardDigest(content.bytes)) {}

// Call only while done() is false. A content of 60000 bytes gives parts at offsets 0, 24576 and
// 49152, the last with 10848 bytes; an empty content is done at once and gives none.
std::string ClipboardPartWriter::next() {
  const std::size_t length = std::min(kClipboardPartBytes, content_.bytes.size() - offset_);
  Json part = {
      {"id", id_},
      {"type", content_.type},
      {"size", content_.bytes.size()},
      {"sha256", digestHex_},
      {"offset", offset_},
      {"data", base64Encode(std::string_view(content_.bytes).substr(offset_, length))},
  };
  offset_ += length;
  return std::string(kClipboardPartPrefix) + part.dump();
}

// The assembly is dropped even when the refused part carries another id or none. An id of 0 means
// there is no usable id to answer.
ClipboardPartOutcome ClipboardPartReader::refuse(std::int64_t id, std::string reason,
                                                 std::string error) {
  ClipboardPartOutcome outcome;
  outcome.error = std::move(error);
  if (id > 0 && id != refusedId_) {
    refusedId_ = id;
    outcome.reply = clipboardRefusalMessage(id, reason, size_, maxBytes_);
  }
  id_ = 0;
  received_.clear();
  // clear() alone keeps the capacity, which may be as large as the whole announced content.
  received_.shrink_to_fit();
  return outcome;
}

ClipboardPartOutcome ClipboardPartReader::accept(std::string_view body) {
  // With exceptions turned off, malformed text gives a discarded value, which fails the object
  // check below.
  const Json part = Json::parse(body, nullptr, false);
  if (!part.is_object()) return refuse(0, "corrupt", "clipboard part is not a JSON object");
  const auto id = integerField(part, "id");
  const auto type = textField(part, "type");
  const auto size = integerField(part, "size");
  const auto digest = textField(part, "sha256");
  const auto offset = integerField(part, "offset");
  const auto data = textField(part, "data");
  if (!id || *id < 1 || *id > kMaxClipboardTransferId) {
    return refuse(0, "corrupt", "clipboard part without a valid id");
  }
  if (*id == refusedId_) return {};  // the rest of a transfer already answered
  if (!type || !size || !digest || !offset || !data) {
    return refuse(*id, "corrupt", "clipboard part with a missing field");
  }
  if (!isKnownType(*type)) return refuse(*id, "corrupt", "clipboard part of unknown type " + *type);
  if (*size < 1 || !isDigestHex(*digest)) {
    return refuse(*id, "corrupt", "clipboard part with an invalid size or digest");
  }

  if (*id != id_) {
    // A new transfer; an unfinished one is abandoned (the newest copy wins).
    if (*offset != 0) return refuse(*id, "corrupt", "clipboard part of a transfer never started");
    // The header is stored before the limit check because refuse puts size_ into its reply.
    id_ = *id;
    type_ = *type;
    size_ = static_cast<std::size_t>(*size);
    digestHex_ = *digest;
    received_.clear();
    // Checked on the announced size, before the reserve below, so an oversized transfer is turned
    // down at its first part without memory being set aside for it.
    if (static_cast<std::uint64_t>(*size) > maxBytes_) {
      return refuse(*id, "too-large",
                    goFormat("clipboard content of %d bytes is over the limit of %d bytes", *size,
                             static_cast<std::int64_t>(maxBytes_)));
    }
    received_.reserve(size_);
  } else if (*type != type_ || static_cast<std::size_t>(*size) != size_ || *digest != digestHex_) {
    return refuse(*id, "corrupt", "clipboard part does not match its transfer");
  }

  // After one full part 24576 bytes are held, so the next offset must be 24576. A repeated part, a
  // gap and a negative offset (huge after the cast) all differ and end the transfer.
  if (static_cast<std::size_t>(*offset) != received_.size()) {
    return refuse(*id, "corrupt",
                  goFormat("clipboard part at offset %d, expected %d: reordered or missing part",
                           *offset, static_cast<std::int64_t>(received_.size())));
  }
  auto bytes = base64Decode(*data);
  if (!bytes.ok()) return refuse(*id, "corrupt", "clipboard part data: " + bytes.error());
  // The subtraction cannot wrap: a transfer that reaches size_ is completed or refused in the same
  // call, so received_ is shorter than size_ here.
  if (bytes->empty() || bytes->size() > kClipboardPartBytes ||
      bytes->size() > size_ - received_.size()) {
    return refuse(*id, "corrupt", "clipboard part of a wrong length");
  }
  received_ += *bytes;
  if (received_.size() < size_) return {};

  if (clipboardDigest(received_) != digestHex_) {
    return refuse(*id, "corrupt", "clipboard content does not match its digest");
  }
  ClipboardPartOutcome outcome;
  outcome.complete = ClipboardContent{type_, std::move(received_)};
  // With no current id, a further part has to start a transfer at offset 0.
  id_ = 0;
  received_.clear();
  return outcome;
}

std::string clipboardRefusalMessage(std::int64_t id, std::string_view reason, std::size_t size,
                                    std::size_t limit) {
  Json refusal = {{"id", id}, {"reason", reason}};
  if (reason == "too-large") {
    refusal["size"] = size;
    refusal["limit"] = limit;
  }
  return std::string(kClipboardRefusedPrefix) + refusal.dump();
}

// A missing reason equals neither known word and ends in the last error.
Result<std::string> describeClipboardRefusal(std::string_view body) {
  const Json refusal = Json::parse(body, nullptr, false);
  if (!refusal.is_object()) return Error("clipboard refusal is not a JSON object");
  const auto reason = textField(refusal, "reason");
  if (reason == "too-large") {
    const auto size = integerField(refusal, "size");
    const auto limit = integerField(refusal, "limit");
    if (!size || !limit || *size < 0 || *limit < 0) return Error("clipboard refusal without sizes");
    return "Pano içeriği gönderilmedi: " + clipboardSizeText(static_cast<std::size_t>(*size)) +
           ", karşı tarafın sınırı " + clipboardSizeText(static_cast<std::size_t>(*limit));
  }
  if (reason == "corrupt") return std::string("Pano içeriği bozuk ulaştı, gönderilmedi");
  return Error("clipboard refusal with an unknown reason");
}

Status sendClipboardParts(DataChannel& channel, std::uint32_t id, const ClipboardContent& content,
                          std::stop_token stop) {
  ClipboardPartWriter writer(id, content);
  while (!writer.done()) {
    // The level is tested before a part is added, so the buffer can exceed the limit by one
    // message. Stop and closure are looked at inside the wait as well, since a closed channel
    // might never drain.
    while (channel.bufferedAmount() > kClipboardSendBufferBytes) {
      if (stop.stop_requested()) return Status::success();
      if (!channel.isOpen()) return Error("the data channel closed during a clipboard transfer");
      std::this_thread::sleep_for(kBufferPollInterval);
    }
    // Needed again because the wait above is skipped when the buffer is already low enough.
    if (stop.stop_requested()) return Status::success();
    if (!channel.isOpen()) return Error("the data channel closed during a clipboard transfer");
    if (Status sent = channel.sendText(writer.next()); !sent.ok()) return sent;
  }
  return Status::success();
}

// Megabytes get one decimal with a comma, while kilobytes are cut to whole numbers: 1572864 bytes
// give "1,5 MB" and 1536 bytes give "1 KB".
std::string clipboardSizeText(std::size_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    for (char& c : text) {
      if (c == '.') c = ',';
    }
    return text;
  }
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bayt";
}

}  // namespace parlune
