/*
 * Covers the steps that bring a package onto the disk: a private folder, a streamed download and a
 * check of the finished file. The functions share no state and don't call each other; the caller
 * builds the target path and passes it on. A download gets its final name last, so a failed
 * transfer leaves an earlier target untouched.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/go_format.h"
#include "net/http_get.h"
#include "platform/folders.h"
#include "update/installer_signature.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr auto kDownloadTimeout = 60s;

std::string errnoText() {
  return std::strerror(errno);
}

}  // namespace

Result<std::string> privateUpdateFolder() {
  const std::string folder =
      (std::filesystem::path(tempFolder()) / ("parlune-update-" + std::to_string(::geteuid())))
          .string();
  // An existing folder is fine at this point, since an earlier run may have made it; the checks
  // below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error("mkdir " + folder + ": " + errnoText());
  }
  struct stat info {};
  // lstat doesn't follow a symbolic link, so a link with this name fails the folder check even
  // when it points to a private folder.
  if (::lstat(folder.c_str(), &info) != 0) return Error("stat " + folder + ": " + errnoText());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
    return Error("update folder " + folder + " is not a private folder of this account");
  }
  return folder;
}

Status downloadFile(const std::string& url, const std::string& target, std::uint64_t maxBytes,
                    const DownloadProgress& progress) {
  const std::string partial = target + ".part";
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(nullptr, std::fclose);
  std::string writeError;
  int lastPercent = -1;
  std::uint64_t received = 0;
  DownloadSink sink;
  sink.write = [&](std::string_view piece) {
    // received never exceeds maxBytes, so the subtraction can't wrap. With a limit of 100 and 90
    // received, a piece of 10 passes and one of 11 stops the transfer before any of it is written.
    if (piece.size() > maxBytes - received) {
      writeError = goFormat("download of %s is longer than the expected %d bytes", url,
                            static_cast<long long>(maxBytes));
      return false;
    }
    received += piece.size();
    if (!file) {
      file.reset(std::fopen(partial.c_str(), "wbe"));
      if (!file) {
        writeError = "open " + partial + ": " + errnoText();
        return false;
      }
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      writeError = "write " + partial + ": " + errnoText();
      return false;
    }
    return true;
  };
  sink.failure = [&] { return writeError; };
  sink.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (!progress || total == 0) return;
    // Rounds down: 199 of 200 bytes is 99. lastPercent starts at -1 so that 0 can be reported too.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent) return;
    lastPercent = percent;
    progress(percent);
  };
  auto response = httpGetInto(url, kDownloadTimeout, sink);
  auto discard = [&] {
    file.reset();
    std::remove(partial.c_str());
  };
  if (!response.ok()) {
    discard();
    return Error(response.error());
  }
  if (response->statusCode >= 300) {
    discard();
    return Error(goFormat("download failed: %s", response->status));
  }
  if (!file) {  // an empty body still makes an (empty) file
    file.reset(std::fopen(partial.c_str(), "wbe"));
    if (!file) return Error("open " + partial + ": " + errnoText());
  }
  // fflush hands the buffered bytes to the kernel and fsync sends them on to the disk, so the
  // rename doesn't expose a package whose data is still unwritten.
  if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
    // Built before discard, whose calls may change errno.
    const std::string error = "write " + partial + ": " + errnoText();
    discard();
    return Error(error);
  }
  file.reset();
  if (std::rename(partial.c_str(), target.c_str()) != 0) {
    const std::string error = "rename " + partial + ": " + errnoText();
    std::remove(partial.c_str());
    return Error(error);
  }
  return Status::success();
}

Status validateDownloadedInstaller(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("installer dosyasi okunamadi: open " + path + ": " + errnoText());
  char header[kDebianPackageMagic.size()] = {};
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so the loop runs until the 8 header bytes are in
  // or the file ends.
  while (got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = errnoText();
      ::close(fd);
      return Error("installer dosyasi okunamadi: read " + path + ": " + error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < sizeof header) {
    return Error(std::string("installer dosyasi okunamadi: ") +
                 (got == 0 ? "EOF" : "unexpected EOF"));
  }
  // The cheap header check comes first; the signature check reads the whole package into memory.
  if (std::string_view(header, sizeof header) != kDebianPackageMagic) {
    return Error(goFormat("indirilen dosya installer degil: %s", path));
  }
  if (Status signed_ = verifyPackageSignature(path); !signed_.ok()) {
    return Error(goFormat("installer imzasi dogrulanamadi: %s: %s", path, signed_.error()));
  }
  return Status::success();
}

}  // namespace parlune
