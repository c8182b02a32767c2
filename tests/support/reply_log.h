#pragma once
// Listens to an engine and keeps the payload of every frame it receives, so a test sees what
// the receive path handed on.

#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/events.h"

namespace veltor::test {

struct ReplyLog : ExchangeObserver {
  std::vector<std::string> replies;
  std::string failing;  // a payload whose handling throws, to show the frames after it still come

  void FrameReceivedEvent(const FrameReceived& frame) override {
    if (frame.Payload.empty()) return;  // an echoed request
    if (frame.Payload == failing) throw std::runtime_error("bad reply");
    replies.push_back(frame.Payload);
  }
};

}  // namespace veltor::test
