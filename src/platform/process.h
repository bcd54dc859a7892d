#pragma once
// Process queries: whether a process id still belongs to a live process of this
// program, and whether this process runs with administrator (root) rights.

#include <string>
#include <vector>

namespace parlune {

bool isProcessRunning(long pid);
bool isProcessElevated();

// The image-name rule: a recorded id counts as ours when its executable's file name is
// this executable's, or one of the program's known names.
bool isProgramImageName(const std::string& imageFileName, const std::string& ownFileName);

}  // namespace parlune
