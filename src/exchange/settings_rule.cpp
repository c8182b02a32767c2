/*
 * Reads the group rule from its file and checks this process's groups against it. ReadSettingsRule
 * reports trouble in Problem instead of throwing, and SettingsRefusal turns that, or a missing
 * membership, into a refusal text.
 */
#include "exchange/settings_rule.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "exchange/command_origin.h"

namespace veltor {

namespace {

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

SettingsRule ReadSettingsRule(const std::string& path) {
  SettingsRule rule;
  std::ifstream file(path);
  if (!file) {
    // No file, no rule; a file there that cannot be read is a rule nobody can check.
    if (errno != ENOENT) rule.Problem = "the rule in " + path + " cannot be read: " + std::strerror(errno);
    return rule;
  }
  for (std::string line; std::getline(file, line);) {
    line = Trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    rule.Groups.push_back(line);
    // Only the first usable line counts, so Groups holds at most one name.
    break;
  }
  return rule;
}

std::string SettingsRefusal(const SettingsRule& rule) {
  if (!rule.Problem.empty()) return rule.Problem + "; no setting may be changed";
  // The process's own groups, as the system checks them for a file.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0 && ::getgroups(count, groups.data()) < 0) groups.clear();
  // POSIX leaves open whether getgroups includes the effective group, so it is added here; a
  // duplicate does no harm to the search.
  groups.push_back(::getegid());
  for (const std::string& name : rule.Groups) {
    const group* entry = ::getgrnam(name.c_str());
    // A name the system cannot resolve refuses everyone instead of lifting the rule.
    if (entry == nullptr) return "only members of the group " + name + " may change settings, and there is no such group";
    if (std::find(groups.begin(), groups.end(), entry->gr_gid) == groups.end()) {
      return "only members of the group " + name + " may change settings, and " + LoginName() + " is not one";
    }
  }
  return {};
}

}  // namespace veltor
