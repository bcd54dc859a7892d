#pragma once
// Process queries: whether a process id still belongs to a live process of this
// program (its executable is the very file this process runs), and whether this process
// runs with administrator (root) rights.

namespace parlune {

bool isProcessRunning(long pid);
bool isProcessElevated();

}  // namespace parlune
