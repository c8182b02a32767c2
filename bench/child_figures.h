#pragma once
// For the benchmarks that run veltor-sim, veltor-cli or veltor-gateway as child processes: where
// those programs are, a child's CPU time and memory from /proc, the reply lines of the
// simulator's traffic log, and the median, p95 and maximum of a set of figures.

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace veltor::test {

// A program built beside the benchmark, by its file name.
inline std::string SiblingProgram(const char* name) {
  return (QCoreApplication::applicationDirPath() + "/" + name).toStdString();
}

struct ProcessFigures {
  double CpuSeconds = 0;
  long ResidentKiB = 0;
  long PeakKiB = 0;
};

// CPU time (user and system) and resident memory, now and at its peak, of process `pid`;
// zeros for a process that is gone.
inline ProcessFigures Figures(qint64 pid) {
  ProcessFigures figures;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name = text.rfind(')');
  if (name == std::string::npos) return figures;
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(name + 2));
  std::vector<std::string> values;
  for (std::string v; fields >> v;) values.push_back(v);
  if (values.size() > 12) {
    figures.CpuSeconds = static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
                         static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) figures.ResidentKiB = kib;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) figures.PeakKiB = kib;
  }
  return figures;
}

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// Milliseconds since local midnight, as the simulator's log writes its times.
inline std::int64_t LocalDayMs(std::int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs).time().msecsSinceStartOfDay();
}

// A reply line of the simulator's traffic log, "HH:MM:SS.mmm tx PAYLOAD": its time in ms since
// local midnight and the payload's hex text. False for every other line.
inline bool ReadReplyLine(const std::string& line, std::int64_t& dayMs, std::string& payload) {
  int h = 0, m = 0, s = 0, ms = 0;
  char text[64] = {};
  if (std::sscanf(line.c_str(), "%d:%d:%d.%d tx %63s", &h, &m, &s, &ms, text) != 5) return false;
  dayMs = ((h * 60LL + m) * 60 + s) * 1000 + ms;
  payload = text;
  return true;
}

struct Stats {
  double Median = 0, P95 = 0, Max = 0;
  std::size_t Count = 0;
};

inline Stats Summary(std::vector<double> values) {
  Stats stats;
  stats.Count = values.size();
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  stats.Median = values[values.size() / 2];
  stats.P95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
  stats.Max = values.back();
  return stats;
}

}  // namespace veltor::test
