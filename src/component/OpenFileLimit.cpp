/*
 * Reads the process's open-file limits with getrlimit; raising sets the soft limit to the hard one
 * with setrlimit.
 */
#include "component/OpenFileLimit.h"

#include <sys/resource.h>

namespace open_files {

bool RaiseLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int64_t SoftLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return int64_t(limit.rlim_cur);
}

}  // namespace open_files
