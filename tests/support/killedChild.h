#pragma once
// Stops work the way a crash or `kill -9` would, at a chosen step: work runs in a child
// process forked from the calling thread and traced by it, and is killed with SIGKILL
// as it enters its n-th system call that changes files (opening one to write or make
// it, writing, truncating, copying into one, renaming, linking, removing, making a
// folder or a node, changing permissions). Only the calling thread's calls count:
// threads and processes the work starts run on untraced. Writes to pipes and the like
// count too, which only adds steps. The processes the work starts (an unpacker) are
// killed with it, and the call returns once they are gone: nothing writes on after it.
// Test thread only.
#include <functional>
#include <string>

namespace kelvo::test {

enum class ChildEnd {
  killed,    // at its n-th change
  finished,  // the work ended (status 0) before making n changes
  failed,    // could not be traced, or ended otherwise
};

// When killed, `change` (if given) names the call it was killed at: "rename FROM TO"
// for a rename, else the call's number ("call 257").
ChildEnd runKilledAtChange(int n, const std::function<void()>& work, std::string* change = nullptr);

}  // namespace kelvo::test
