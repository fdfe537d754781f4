#pragma once
// The process log of the program: "Kelvo.log" in the working directory, truncated at
// start, information level, echoed to standard error. Main thread, once at start-up.
namespace kelvo {

// Opens the log, writes "start" and the working directory. Returns whether the file
// could be opened (the log still echoes to standard error when it could not).
bool openProcessLog();

}  // namespace kelvo
