#pragma once
// What a started program inherits. Sockets made by libraries (the signaling connection,
// the control servers, X and PulseAudio connections) are not all close-on-exec; a program
// this process starts, possibly as another user, must not get them.

namespace parlune {

// Marks every descriptor above standard error close-on-exec. Called in a child between
// fork and exec, so it uses only async-signal-safe system calls.
void keepOnlyStandardStreamsAcrossExec() noexcept;

}  // namespace parlune
