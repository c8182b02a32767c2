#pragma once
// Who may change a unit's settings (the protection current, its number, its line speed): an
// optional rule of the machine, that only members of one Unix group may. Reading the unit and
// starting or stopping its starter stay open to everyone.
//
// The rule is the first line of kSettingsRuleFile that is neither empty nor a comment: the
// group's name. Without the file there is no rule. The file is the administrator's (under
// /etc), so a user cannot lift the rule with an option or a variable of their own.

#include <string>
#include <vector>

namespace veltor {

constexpr const char* kSettingsRuleFile = "/etc/veltor/settings-group";

struct SettingsRule {
  std::vector<std::string> Groups;  // each must hold this process's user; none: no rule
  std::string Problem;              // the rule file exists but cannot be read: nothing may be changed
};

// The rule in `path` (the machine's by default).
SettingsRule ReadSettingsRule(const std::string& path = kSettingsRuleFile);

// Empty when this process may change settings under `rule`; else why not, such as "only members
// of the group engineers may change settings, and alice is not one".
std::string SettingsRefusal(const SettingsRule& rule);

}  // namespace veltor
