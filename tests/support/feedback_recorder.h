#pragma once
// Records beeps and boxes in order instead of showing them.

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/operator_feedback.h"

namespace veltor::test {

class FeedbackRecorder : public OperatorFeedback {
 public:
  // One entry per event: "beep:error", "beep:warning", "beep:default", "message:<text>",
  // "error:<text>" (UTF-8).
  std::vector<std::string> Events;
  std::function<void()> OnEvent;  // called as each beep or box comes, before it is recorded

  void ErrorBeep() override { Add("beep:error"); }
  void WarningBeep() override { Add("beep:warning"); }
  void DefaultBeep() override { Add("beep:default"); }
  void ShowMessage(const QString& text) override { Add("message:" + text.toStdString()); }
  void ShowError(const QString& text) override { Add("error:" + text.toStdString()); }

  void Clear() { Events.clear(); }

 private:
  void Add(std::string event) {
    if (OnEvent) OnEvent();
    Events.push_back(std::move(event));
  }
};

}  // namespace veltor::test
