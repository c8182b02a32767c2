#pragma once
// A window on a fake port with a feedback recorder, and helpers to build reply frames.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "console/form.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"
#include "support/event_loop.h"
#include "support/fake_com_port.h"
#include "support/feedback_recorder.h"

namespace veltor::test {

// Reply wire frame: "#", one letter per payload digit, carriage return.
inline std::string ReplyFrame(const std::string& payload) { return EncodeReplyFrame(payload); }

// Reply payload for device `address` with `code` and data hex digits, checksum appended.
inline std::string ReplyPayload(int address, int code, const std::string& data) {
  return BuildReplyPayload(address, static_cast<std::uint16_t>(code), data);
}

// The body followed by its checksum field.
inline std::string WithCrc(const std::string& body) { return body + ComputeCrc(body); }

// Runs the event loop for `milliseconds`, sleeping while nothing is due.
inline void Pump(int milliseconds) { RunEvents(milliseconds); }

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeForm(); }

  void MakeForm() {
    form.reset();
    form = std::make_unique<TForm1>(port, feedback);
  }

  FakeComPort port;
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
};

}  // namespace veltor::test
