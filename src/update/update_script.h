#pragma once
// The hand-over of an update to a small POSIX sh script that outlives this process: it
// waits for the program to end, installs the new package with the package manager
// (non-interactively), falls back to removing the installed package and installing again
// when the first install fails, and writes its progress to parlune-update.log.

#include <string>

#include "core/result.h"

namespace parlune {

struct UpdateScriptOptions {
  long pidToWait = 0;
  std::string uninstaller;  // the installed package to remove in the fallback; may be empty
  std::string installer;    // the checked package file
  std::string logPath;
  bool serviceTarget = false;
  std::string packageManager;  // apt-get, or a tool that takes its "install"/"remove" syntax
  std::string packageQuery;    // dpkg-query
  std::string elevation;       // empty: run the package manager directly (already root)
};

// The whole script, lines joined with line feeds. Every value is single-quoted with its
// own single quotes escaped, so paths with blanks or quotes cannot change the commands.
std::string buildUpdateScript(const UpdateScriptOptions& options);

// A text as one single-quoted sh word.
std::string shellQuote(const std::string& text);

// The installed package the fallback removes: the service package for the service target,
// the desktop package otherwise; empty when the package manager has no such package.
std::string findCurrentUninstallerPath(bool serviceTarget);

// Writes parlune-update.sh beside the log in the private update folder and starts it
// detached with /bin/sh; the result of starting it.
Status scheduleInstallerUpdate(const std::string& installerPath, bool serviceTarget);

}  // namespace parlune
