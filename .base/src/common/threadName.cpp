/*
 * Keeps each thread's name, up to 63 characters, in a thread-local buffer.
 */
#include "common/threadName.h"

#include <pthread.h>

#include <cstring>

namespace kelvo {

namespace {
thread_local char threadName[64];
}

void setThreadName(const char* name) {
  if (!name) name = "";
  std::strncpy(threadName, name, sizeof threadName - 1);
  threadName[sizeof threadName - 1] = 0;
  // Linux refuses thread names over 15 characters, so the system gets a 16-byte copy.
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

const char* getThreadName() { return threadName; }

}  // namespace kelvo
