#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace ondavera::test {

// Runs `body` in a forked child and answers its exit code (the value `body` returned), or
// minus the number of the signal that ended it. A child still running after 60 s is killed
// and fails the test. The child ends with _exit: nothing of the parent's clean-up runs twice.
int RunInChild(const std::function<int()>& body);

// Runs a tool (looked up on PATH) in a child with its output discarded and answers its exit
// code as RunInChild does (127 when it cannot be started).
int RunTool(std::vector<std::string> args);

// In a child of RunInChild: when running as root, takes nobody's effective user and group,
// so that file permissions apply as they do for a station's user. False when it cannot.
bool DropFilePrivileges();

// In a child of RunInChild: files cannot grow beyond `bytes` (a disk that fills up half-way
// through a save; with SIGXFSZ at its default the child is killed there, as by a power cut).
// No core file is written.
void LimitFileSize(rlim_t bytes);

} // namespace ondavera::test
