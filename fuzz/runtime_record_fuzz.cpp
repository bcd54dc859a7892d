// A runtime record file as another process (or anyone able to write the folder) left it:
// the record is read, its time checked for freshness; a record that reads is written
// again and reads back the same. The time reader is also fed the raw input: what it
// accepts is a strict RFC 3339 time.

#include <chrono>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "local/runtime_records.h"

namespace {

bool shaped(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    if (shape[i] == 'd'   ? (c < '0' || c > '9')
        : shape[i] == '~' ? (c != '+' && c != '-')
                          : c != shape[i]) {
      return false;
    }
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of digits, then "Z" or "+HH:MM" / "-HH:MM",
// with digits where digits belong.
bool strictDateTime(std::string_view text) {
  if (text.size() < 20 || !shaped(text.substr(0, 19), "dddd-dd-ddTdd:dd:dd")) return false;
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return false;
  }
  const std::string_view zone = text.substr(at);
  return zone == "Z" || zone == "z" || shaped(zone, "~dd:dd");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  const std::string asTime(content);
  if (parseRFC3339(asTime)) {
    fuzz::expect(strictDateTime(asTime), "a malformed time was accepted");
  }

  auto record = parseLocalRuntimeRecord(content);
  if (!record.ok()) return 0;
  const auto now = std::chrono::system_clock::now();
  (void)recordFresh(record.value(), kDesktopRecordMaxAge, now);
  auto again = parseLocalRuntimeRecord(encodeLocalRuntimeRecord(record.value()));
  fuzz::expect(again.ok(), "a written record does not read");
  fuzz::expect(again->mode == record->mode && again->controlSocket == record->controlSocket &&
                   again->pid == record->pid && again->updatedAt == record->updatedAt,
               "record round trip changed it");
  return 0;
}
