// User sessions from logind (sd-login). logind knows each session's user, state and, for
// X11 sessions, its display; the X authority file and the session's language and bus are
// only in the environment of the session's own processes, so those are read from the
// first process of the session that has a display.

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/file_io.h"
#include "core/go_format.h"
#include "platform/user_session.h"

namespace parlune {
namespace {

// Variables of the session's processes that its new programs share.
const std::set<std::string> kSharedVariables = {"LANG",
                                                "LANGUAGE",
                                                "LC_ALL",
                                                "LC_CTYPE",
                                                "XDG_CURRENT_DESKTOP",
                                                "XDG_SESSION_DESKTOP",
                                                "XDG_SESSION_TYPE",
                                                "XDG_DATA_DIRS",
                                                "XDG_CONFIG_DIRS",
                                                "DBUS_SESSION_BUS_ADDRESS",
                                                "WAYLAND_DISPLAY"};

// Given to new programs by environmentFor whatever the session's own processes use; PATH is not
// among the shared variables.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// A text that sd-login allocated.
std::string takeText(char* text) {
  // Takes ownership: the pointer must not be used afterwards. A null pointer gives an empty
  // string, and freeing null does nothing.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

using Variables = std::map<std::string, std::string>;

// Splits NUL-separated entries at their first '=', so "LANG=C\0A=b=c\0" gives LANG as "C" and A as
// "b=c". When a name is repeated, emplace keeps its first value.
Variables parseEnviron(const std::string& content) {
  Variables out;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    // A last entry without a closing NUL runs to the end of the content; start then passes the
    // size and the loop ends.
    if (end == std::string::npos) end = content.size();
    const std::string entry = content.substr(start, end - start);
    // Entries without '=' or with nothing before it, such as "=x", are dropped.
    if (const auto eq = entry.find('='); eq != std::string::npos && eq > 0) {
      out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

// For each session, the environment of its first process (in pid order) that has a
// DISPLAY; processes of other sessions and kernel threads are skipped.
std::map<std::string, Variables> sessionEnvironments() {
  std::map<std::string, Variables> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only wholly numeric names are processes: "self" converts to 0, and "12ab" leaves end on the
    // 'a'.
    if (pid <= 0 || *end != '\0') continue;
    char* session = nullptr;
    // A negative result means that no session could be found for the process, and nothing was
    // allocated that needs freeing.
    if (sd_pid_get_session(static_cast<pid_t>(pid), &session) < 0) continue;
    const std::string id = takeText(session);
    // A session is recorded only once a process with a DISPLAY turns up, so processes without one
    // do not stop the search for that session.
    if (found.count(id)) continue;
    auto content = readWholeFile("/proc/" + std::to_string(pid) + "/environ");
    // The process may have ended since the directory was read, or its environment may not be
    // readable; a later process can still serve the session.
    if (!content.ok()) continue;
    Variables variables = parseEnviron(content.value());
    if (variables.count("DISPLAY")) found.emplace(id, std::move(variables));
  }
  ::closedir(proc);
  return found;
}

struct Account {
  std::string name;
  std::string home;
  std::string shell;
  gid_t gid = 0;
};

// Copies the account's fields into strings, because the pointers in entry lead into buffer, which
// is gone when the function returns.
Result<Account> accountOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
  // getpwuid_r returns the error number itself. An unknown user is not an error to it: it returns
  // zero and leaves result null, hence the separate check that follows.
  if (error != 0) return Error(goFormat("user %d: %s", uid, std::strerror(error)));
  if (!result) return Error(goFormat("user %d: no such user", uid));
  // An empty shell field means /bin/sh, as it does in the passwd file; a missing home becomes the
  // root directory.
  return Account{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : "/",
                 entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh", entry.pw_gid};
}

// With the error_code overload, a path that is missing or cannot be examined counts as false
// instead of throwing.
bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Keeps no state between calls: activeGraphicalSession fills in a UserSession, and the other
// methods work from that value, looking up the account or the processes afresh each time.
class LogindSessions final : public UserSessions {
 public:
  // Sorts the usable sessions into active and other ones and returns the first active one, or else
  // the first of the others, so a user who has switched away is still found when nobody is active.
  Result<UserSession> activeGraphicalSession() override {
    char** ids = nullptr;
    const int count = sd_get_sessions(&ids);
    // sd-login returns errors as negative errno values, so the sign is turned for strerror.
    if (count < 0) return Error(goFormat("logind: %s", std::strerror(-count)));
    std::vector<std::string> sessions;
    // The strings and the array holding them are separate allocations: takeText frees each string,
    // and the array is freed after the loop.
    for (int i = 0; i < count; ++i) sessions.push_back(takeText(ids[i]));
    std::free(ids);
    if (sessions.empty()) return Error("no user session is open");

    // Scanned once for all sessions, since it walks the whole of /proc.
    const auto environments = sessionEnvironments();
    std::vector<UserSession> active;
    std::vector<UserSession> others;
    for (const std::string& id : sessions) {
      char* cls = nullptr;
      // Skips sessions known to be of another class, such as a login screen's "greeter"; if the
      // class cannot be read, the session stays a candidate. takeText runs only after a successful
      // call, when cls is set.
      if (sd_session_get_class(id.c_str(), &cls) >= 0 && takeText(cls) != "user") continue;
      char* state = nullptr;
      // A closing session has been logged out, though some of its processes may still be running.
      if (sd_session_get_state(id.c_str(), &state) >= 0 && takeText(state) == "closing") continue;
      UserSession session;
      session.id = id;
      if (sd_session_get_uid(id.c_str(), &session.uid) < 0) continue;
      const auto env = environments.find(id);
      // Stands in when no process of the session had a DISPLAY, so the lookups below need no
      // special case. It must outlive the reference bound to it.
      const Variables none;
      const Variables& variables = env == environments.end() ? none : env->second;
      char* display = nullptr;
      if (sd_session_get_display(id.c_str(), &display) >= 0) session.display = takeText(display);
      // logind may know no display, for example in a Wayland session whose programs reach X11
      // through Xwayland; the processes' own DISPLAY then fills the gap.
      if (session.display.empty() && variables.count("DISPLAY")) {
        session.display = variables.at("DISPLAY");
      }
      if (session.display.empty()) continue;  // not graphical: nothing to show a window on
      // Needs session.uid, set above, for its fallbacks, and must run before the session is moved
      // into a list.
      fillFromEnvironment(session, variables);
      (sd_session_is_active(id.c_str()) > 0 ? active : others).push_back(std::move(session));
    }
    if (!active.empty()) return active.front();
    if (!others.empty()) return others.front();
    return Error("no graphical user session is open");
  }

  Result<ProcessCredentials> credentialsFor(const UserSession& session) override {
    auto account = accountOf(session.uid);
    if (!account.ok()) return Error(account.error());
    const uid_t self = ::geteuid();
    // Only root can take on another user's identity; any other user can start programs only as
    // itself.
    if (self != 0 && self != session.uid) {
      return Error(goFormat("running as user %d, which may not start programs as user %d", self,
                            session.uid));
    }
    ProcessCredentials credentials;
    credentials.uid = session.uid;
    credentials.gid = account->gid;
    int groupCount = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
      credentials.groups.assign(static_cast<std::size_t>(groupCount), 0);
      // Goes in as the room available and comes back as the number of groups. For a user in 40
      // groups the first call fails with 32 places and sets size to 40, and the second attempt
      // fits.
      int size = groupCount;
      if (::getgrouplist(account->name.c_str(), account->gid, credentials.groups.data(), &size) >=
          0) {
        // Drops the unused places, which would otherwise remain as group 0, root's group.
        credentials.groups.resize(static_cast<std::size_t>(size));
        return credentials;
      }
      // If the call failed without reporting a larger size, the room doubles: 32, 64, 128, 256
      // over the four attempts.
      groupCount = size > groupCount ? size : groupCount * 2;
    }
    return Error("groups of user " + account->name + ": too many");
  }

  Result<std::vector<std::string>> environmentFor(const UserSession& session) override {
    auto account = accountOf(session.uid);
    if (!account.ok()) return Error(account.error());
    // Later assignments replace earlier ones, so the account's values set below win over the
    // session's variables, and each name appears once in the result.
    std::map<std::string, std::string> env;
    for (const std::string& entry : session.sessionVariables) {
      if (const auto eq = entry.find('='); eq != std::string::npos) {
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
    env["HOME"] = account->home;
    env["USER"] = account->name;
    env["LOGNAME"] = account->name;
    env["SHELL"] = account->shell;
    env["PATH"] = kDefaultPath;
    env["DISPLAY"] = session.display;
    // processMatches reads this back to tell which session a program belongs to when logind does
    // not know.
    env["XDG_SESSION_ID"] = session.id;
    if (!session.xauthority.empty()) env["XAUTHORITY"] = session.xauthority;
    if (!session.runtimeDir.empty()) {
      env["XDG_RUNTIME_DIR"] = session.runtimeDir;
      const std::string bus = session.runtimeDir + "/bus";
      // An address from the session's own environment takes precedence. Otherwise an existing
      // socket is used: runtime directory /run/user/1000 gives "unix:path=/run/user/1000/bus".
      if (!env.count("DBUS_SESSION_BUS_ADDRESS") && ::access(bus.c_str(), F_OK) == 0) {
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
      }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  }

  Result<pid_t> start(const DetachedLaunch& launch) override {
    return startDetachedProcess(launch);
  }

  // Reads /proc: the executable link of another user's process needs root (the service
  // is). A program the service started lives in the service's control group, outside every
  // logind session, so its session is the XDG_SESSION_ID it was given.
  bool runsInSession(const UserSession& session, const std::string& executable,
                     const std::string& argument) override {
    std::error_code ec;
    // The exe links in /proc hold resolved paths, so symbolic links in the wanted path must be
    // resolved before comparing. An executable that does not exist cannot be matched.
    const std::filesystem::path wanted = std::filesystem::canonical(executable, ec);
    if (ec) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
      dirent* entry = ::readdir(proc);
      if (!entry) break;
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      // The calling process is left out, so it does not find itself when it runs the same
      // executable.
      if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
      found = processMatches(static_cast<pid_t>(pid), session, wanted, argument);
    }
    ::closedir(proc);
    return found;
  }

 private:
  // All of these must hold: the owner, the executable, one argument equal to the given text, and
  // the session.
  static bool processMatches(pid_t pid, const UserSession& session,
                             const std::filesystem::path& executable, const std::string& argument) {
    const std::string base = "/proc/" + std::to_string(pid);
    uid_t owner = 0;
    // When logind cannot name an owner, the owner of the process's /proc directory is used
    // instead.
    if (sd_pid_get_owner_uid(pid, &owner) < 0) {
      struct stat info {};
      if (::stat(base.c_str(), &info) != 0) return false;
      owner = info.st_uid;
    }
    if (owner != session.uid) return false;
    std::error_code ec;
    // A failed read counts as no match. So does a program whose file was deleted or replaced while
    // it ran, as the kernel appends " (deleted)" to the link.
    if (std::filesystem::read_symlink(base + "/exe", ec) != executable || ec) return false;
    auto commandLine = readWholeFile(base + "/cmdline");
    if (!commandLine.ok()) return false;
    bool hasArgument = false;
    std::size_t start = commandLine->find('\0');  // past the program's own name
    // start sits on the NUL before an argument. For "app\0--x\0" it is 3 and next is 7, so
    // characters 4 to 6, "--x", are compared; then start is 7, and 8 is not below the size of 8,
    // which ends the loop.
    while (start != std::string::npos && start + 1 < commandLine->size() && !hasArgument) {
      const std::size_t next = commandLine->find('\0', start + 1);
      hasArgument = commandLine->substr(start + 1, next - start - 1) == argument;
      start = next;
    }
    if (!hasArgument) return false;
    char* own = nullptr;
    // A session known to logind settles the answer; the environment counts only for processes
    // outside every session.
    if (sd_pid_get_session(pid, &own) >= 0) return takeText(own) == session.id;
    auto environment = readWholeFile(base + "/environ");
    if (!environment.ok()) return false;
    const Variables variables = parseEnviron(environment.value());
    const auto id = variables.find("XDG_SESSION_ID");
    return id != variables.end() && id->second == session.id;
  }

  static void fillFromEnvironment(UserSession& session, const Variables& variables) {
    for (const auto& [name, value] : variables) {
      if (kSharedVariables.count(name)) session.sessionVariables.push_back(name + "=" + value);
    }
    // The session's own value comes first, then the .Xauthority file in the user's home if there
    // is one. Otherwise the field stays empty and environmentFor sets no XAUTHORITY.
    if (auto found = variables.find("XAUTHORITY"); found != variables.end()) {
      session.xauthority = found->second;
    } else if (auto account = accountOf(session.uid); account.ok()) {
      const std::string fallback = account->home + "/.Xauthority";
      if (isFile(fallback)) session.xauthority = fallback;
    }
    // Same order for the runtime directory: the environment's value, then /run/user/<uid>, such as
    // /run/user/1000, if that directory exists.
    if (auto found = variables.find("XDG_RUNTIME_DIR"); found != variables.end()) {
      session.runtimeDir = found->second;
    } else if (const std::string dir = "/run/user/" + std::to_string(session.uid);
               isDirectory(dir)) {
      session.runtimeDir = dir;
    }
  }
};

}  // namespace

std::unique_ptr<UserSessions> CreateUserSessions() {
  return std::make_unique<LogindSessions>();
}

}  // namespace parlune
