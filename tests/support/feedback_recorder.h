#pragma once
// Records beeps and boxes in order instead of showing them.

#include <QString>
#include <string>
#include <vector>

#include "toolkit/operator_feedback.h"

namespace veltor::test {

class FeedbackRecorder : public OperatorFeedback {
 public:
  // One entry per event: "beep:error", "beep:warning", "beep:default", "message:<text>",
  // "error:<text>" (UTF-8).
  std::vector<std::string> Events;

  void ErrorBeep() override { Events.push_back("beep:error"); }
  void WarningBeep() override { Events.push_back("beep:warning"); }
  void DefaultBeep() override { Events.push_back("beep:default"); }
  void ShowMessage(const QString& text) override { Events.push_back("message:" + text.toStdString()); }
  void ShowError(const QString& text) override { Events.push_back("error:" + text.toStdString()); }

  void Clear() { Events.clear(); }
};

}  // namespace veltor::test
