#pragma once
// The commands the simulator heard on its line, read from its traffic log (`--log FILE`): the
// requests that are no polls, as "8 9 96" (unit, code and data in hex) with their time.

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace veltor::test {

struct HeardCommand {
  std::string Text;
  std::int64_t DayMs = 0;  // when, in milliseconds since local midnight
};

inline std::vector<HeardCommand> CommandsHeard(const QString& log) {
  std::vector<HeardCommand> heard;
  std::ifstream in(log.toStdString());
  for (std::string line; std::getline(in, line);) {
    int h = 0, m = 0, sec = 0, ms = 0;
    char payload[64] = {};
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d rx %63s", &h, &m, &sec, &ms, payload) != 5) continue;
    const std::string p = payload;
    if (p.size() < 12) continue;
    const long code = std::strtol(p.substr(4, 4).c_str(), nullptr, 16);
    if (code <= 8) continue;  // a poll
    const long unit = std::strtol(p.substr(0, 2).c_str(), nullptr, 16);
    const std::string data = p.substr(8, p.size() - 12);
    char text[32];
    std::snprintf(text, sizeof text, "%ld %lX", unit, code);
    heard.push_back({text + (data.empty() ? "" : " " + data), ((h * 60LL + m) * 60 + sec) * 1000 + ms});
  }
  return heard;
}

// The same, their texts only.
inline std::vector<std::string> CommandTextsHeard(const QString& log) {
  std::vector<std::string> texts;
  for (const HeardCommand& command : CommandsHeard(log)) texts.push_back(command.Text);
  return texts;
}

}  // namespace veltor::test
