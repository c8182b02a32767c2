#include <QString>

#include "console/form.h"
#include "protocol/command_catalogue.h"

namespace veltor {

void TForm1::Timer2Timer(QObject* /*Sender*/) {
  Timer2->SetEnabled(false);
  SendPoll();
}

void TForm1::SendPoll() {
  const std::size_t position = static_cast<std::size_t>(PollIndex);
  const Request request = BuildRequest(DeviceAddressHex, kPollRotation.at(position));
  PollIndex = static_cast<std::int32_t>((position + 1) % kPollRotation.size());
  PollFrame = request.WireFrame;
  TransmitNext();
}

void TForm1::TransmitNext() {
  if (!SurveyActive || !BComPort1.Connected()) return;

  // A queued operator command goes out instead of this tick's poll; the poll is not kept.
  std::string& slot = CommandFrame.empty() ? PollFrame : CommandFrame;
  SentFrame = slot;
  slot.clear();

  // Re-armed before the write so the write's own duration counts towards the interval.
  Timer2->SetEnabled(true);
  try {
    BComPort1.WriteStr(SentFrame);
  } catch (...) {
    // The port's own message is replaced by this one; the cycle stays stopped until the survey
    // is started again.
    Timer2->SetEnabled(false);
    Feedback.ShowMessage(QStringLiteral("Port emergency turn-off"));
    return;
  }

  if (AwaitingReply) {
    ++ErrorCount;
    ++MissedReplies;
  }
  if (MissedReplies > 5) {
    Label7->setText(QStringLiteral("No connection !!!"));
    ClearDeviceDisplay();
  }

  // Operator commands are not answered in a way the survey waits for.
  if (CommandPending) {
    AwaitingReply = false;
    CommandPending = false;
  } else {
    AwaitingReply = true;
  }

  ++RequestCount;
  ShowCounters();
}

void TForm1::ClearDeviceDisplay() {
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
  CheckBox1->setChecked(false);
  CheckBox2->setChecked(false);
  RadioButton3->setChecked(false);
  RadioButton4->setChecked(false);
  RadioButton5->setChecked(false);
  RadioButton6->setChecked(false);
  GroupBox1->setTitle(QString());
  Label6->clear();
  Label8->clear();
  Label9->clear();
}

void TForm1::ShowCounters() {
  StatusBar1->SetPanelText(1, QString::number(RequestCount));
  StatusBar1->SetPanelText(3, QString::number(ReplyCount));
  StatusBar1->SetPanelText(5, QString::number(ErrorCount));
}

}  // namespace veltor
