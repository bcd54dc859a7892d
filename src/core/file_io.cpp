/*
 * Reads whole files into memory and replaces files so that a reader sees the old content or the
 * new, never a mixture. A write goes to a uniquely named temporary file in the target's own
 * folder, is synced, and is then renamed over the target; afterwards the folder is synced and
 * temporary files of dead writers are swept. Failures come back as a text built from errno, so
 * that text is always made before any cleanup call.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace parlune {
namespace {

// Reads errno at the moment of the call, so callers build the text first and only then close or
// unlink, as either could overwrite errno.
std::string systemError(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

// The writer and the sweep both build names from this prefix; if they differed, leftovers would no
// longer be found. For "a/app.conf" it gives ".app.conf.tmp-".
std::string tempPrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// A writer killed between writing its temporary file and renaming it leaves that file
// behind. The target itself is whole either way; the leftovers of writers that no longer
// run are removed by the next write, so they do not pile up beside the file.
void removeLeftoverTemps(const std::filesystem::path& target) {
  const std::string prefix = tempPrefix(target);
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // What follows the prefix is the writer's process id, a dash and a random number: "4321-99"
    // has its dash at 4 and yields 4321. Names without that shape are left alone.
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) continue;
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    } catch (const std::exception&) {
      continue;
    }
    // Our own id is skipped because another thread may be writing the same target now. Zero and
    // negative ids would make kill address process groups.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 delivers nothing and only tests existence. A failure with EPERM means the process
    // lives under another account, so only ESRCH permits removal.
    if (::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(systemError("open", path));
  std::string content;
  char buffer[65536];
  for (;;) {
    // Reads until end of file instead of trusting a reported size, so files that report size 0,
    // such as those in /proc, are read in full.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = systemError("read", path);
      ::close(fd);
      return Error(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Status writeFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  const std::filesystem::path target(path);
  std::random_device random;
  const std::string temp =
      (target.parent_path() /
       (tempPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(random())))
          .string();
  // O_EXCL refuses a name that already exists, symbolic links included, so nothing else is opened
  // or truncated. The error names the target, not the temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error(systemError("open", path));
  std::size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data, so each round continues from done.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = systemError("write", path);
      ::close(fd);
      ::unlink(temp.c_str());
      return Error(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is reduced by the umask; the file must end with exactly this mode.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const std::string error = systemError("write", path);
    ::close(fd);
    ::unlink(temp.c_str());
    return Error(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = systemError("rename", path);
    ::unlink(temp.c_str());
    return Error(error);
  }
  // Make the rename itself durable.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  // The new content is already in place here, so failing to open or sync the folder is not
  // reported as a failed write.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  removeLeftoverTemps(target);
  return Status::success();
}

std::string makeDirectories(const std::string& path) {
  if (path.empty()) return {};
  std::string current;
  std::size_t position = 0;
  while (position != std::string::npos) {
    // Searching from position + 1 skips a leading slash: "/a/b" creates "/a", then, when no slash
    // is left, the whole path.
    position = path.find('/', position + 1);
    current = path.substr(0, position);
    if (current.empty()) continue;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
      return systemError("mkdir", current);
    }
  }
  struct stat info {};
  // EEXIST was accepted above even for a plain file, so the final path is checked to be a folder,
  // through symbolic links.
  if (::stat(path.c_str(), &info) != 0) return systemError("stat", path);
  if (!S_ISDIR(info.st_mode)) return "mkdir " + path + ": not a directory";
  return {};
}

bool pathExists(const std::string& path) {
  // stat follows symbolic links, so a dangling link counts as absent, as does a path that can't be
  // examined.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace parlune
