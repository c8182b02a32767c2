#pragma once
// Figures of this process from the kernel: resident memory now and at its peak, CPU time used.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace veltor::test {

// Resident set size in KiB (second field of /proc/self/statm, in pages); -1 if unreadable.
inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long sizePages = 0;
  long residentPages = 0;
  if (!(statm >> sizePages >> residentPages)) return -1;
  return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident set size in KiB (VmHWM of /proc/self/status); -1 if unreadable.
inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) return kib;
  }
  return -1;
}

struct CpuTimes {
  double User = 0;    // seconds
  double System = 0;  // seconds
  long Sleeps = 0;    // voluntary context switches: how often the process waited for an event
  double Total() const { return User + System; }
};

// CPU time this process has used so far, all its threads together.
inline CpuTimes CpuUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_nvcsw};
}

inline double CpuSeconds() { return CpuUsed().Total(); }

}  // namespace veltor::test
