#pragma once
// Thread names: the operating system keeps at most 15 characters (Linux), the
// log shows the full name the thread gave itself.

namespace kelvo {

// Names the calling thread (only the calling thread can be named).
void setThreadName(const char* name);

// The calling thread's full name, empty when unnamed; per-thread buffer.
const char* getThreadName();

}  // namespace kelvo
