// Fuzzes the window's whole receive path: arbitrary received chunks while a survey or a number
// search runs, delivered through the port's receive event to the frame assembler, the reply
// handling and the device display, with timer ticks and operator restarts in between.
//
// Input, read through FuzzedDataProvider: a byte that picks the mode and how it starts, then
// steps, each an op byte with its operands:
//   raw chunk       up to 64 bytes exactly as received
//   built reply     a reply frame whose fields come from the input and whose checksum is computed
//                   here, so the display handlers see arbitrary data; optionally one letter
//                   changed, delivered in pieces
//   tick            Timer2, Timer3 or Timer4, only while that timer is enabled, as the event
//                   loop would deliver it
//   operator        stops or restarts the survey, or starts the search again
//
// Checks: a receive event never writes to the port, leaves nothing unread while the survey or
// search runs, and gives the operator no beep, box or error; neither do Timer2 and Timer3 ticks
// (writes to the fake port always succeed) nor the operator steps. A Timer4 tick may only end the
// search with its own feedback. Afterwards the window still shows the next good reply.
//
// Building a window costs far more than a whole input, so one window serves every input: before
// each, its controls, exchange state, timers and port are put back as they were when it was new,
// and that is checked against a record of the new window, so an input replays alone exactly as it
// ran in the fuzzing session.

#include <fuzzer/FuzzedDataProvider.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/reply_reading.h"
#include "support/fake_com_port.h"
#include "support/feedback_recorder.h"
#include "support/form_fixture.h"

namespace {

using veltor::TForm1;
using veltor::test::FakeComPort;
using veltor::test::FeedbackRecorder;
using Events = std::vector<std::string>;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const Events kFound = {"beep:warning"};
const Events kNoResult = {"beep:error", "message: Change speed", "message: Repeat request"};

// What one control shows, as far as the console's code sets it.
struct ControlState {
  QWidget* widget = nullptr;
  bool disabled = false;  // disabled itself, not through its parent
  QString text;
  bool checked = false;
  int index = -1;
};

std::vector<ControlState> CaptureControls(TForm1& form) {
  std::vector<ControlState> controls;
  // Parents come before their children, so restoring in this order is consistent.
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    ControlState state;
    state.widget = widget;
    state.disabled = widget->testAttribute(Qt::WA_ForceDisabled);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      state.text = label->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      state.text = edit->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      state.text = button->text();
      state.checked = button->isChecked();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      state.text = group->title();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      state.text = combo->currentText();
      state.index = combo->currentIndex();
    }
    controls.push_back(state);
  }
  return controls;
}

void RestoreControls(const std::vector<ControlState>& controls) {
  for (const ControlState& state : controls) {
    QWidget* widget = state.widget;
    widget->setEnabled(!state.disabled);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(state.text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setText(state.text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(state.text);
      button->setChecked(state.checked);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      group->setTitle(state.text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      combo->setCurrentIndex(state.index);
      combo->setEditText(state.text);
    }
  }
}

// Everything of the window that an input can change, as one comparable text.
std::string WindowState(TForm1& form) {
  std::string state;
  for (const ControlState& control : CaptureControls(form)) {
    state += control.widget->metaObject()->className();
    state += control.disabled ? " off " : " on ";
    state += control.widget->isEnabled() ? "1 " : "0 ";
    state += control.text.toStdString();
    state += control.checked ? " x " : " - ";
    state += std::to_string(control.index);
    if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) state += " [" + edit->displayText().toStdString() + "]";
    state += '\n';
  }
  for (veltor::Timer* timer : {form.Timer2, form.Timer3, form.Timer4}) {
    state += "timer " + std::to_string(timer->Interval()) + (timer->Enabled() ? " on\n" : " off\n");
  }
  const std::int32_t numbers[] = {form.Engine.SearchAddress, form.Engine.RequestCount, form.Engine.ErrorCount, form.Engine.MissedReplies,
                                  form.Engine.ReplyCount,    form.Engine.PollIndex};
  for (std::int32_t number : numbers) state += std::to_string(number) + ' ';
  const bool flags[] = {form.Engine.SurveyActive,   form.Engine.NumberFound,      form.Engine.CommandPending, form.Engine.AwaitingReply,
                        form.AsymmetryAlarm, form.OvercurrentAlarm, form.Engine.Assembler.InFrame()};
  for (bool flag : flags) state += flag ? '1' : '0';
  for (const std::string* text : {&form.Engine.DeviceNumberText, &form.Engine.DeviceAddressHex, &form.Engine.PollFrame,
                                  &form.Engine.CommandFrame, &form.Engine.OutgoingText, &form.Engine.ReplyData, &form.Engine.SentFrame,
                                  &form.SpeedCode}) {
    state += " [" + *text + "]";
  }
  return state;
}

// The one window with its port and recorder, and the record of how it was when new.
struct Rig {
  FakeComPort port;
  FeedbackRecorder feedback;
  TForm1 form{port, feedback};
  std::vector<ControlState> newControls;
  std::vector<int> newIntervals;
  std::string newState;

  Rig() {
    QCoreApplication::sendPostedEvents();
    newControls = CaptureControls(form);
    for (veltor::Timer* timer : {form.Timer2, form.Timer3, form.Timer4}) newIntervals.push_back(timer->Interval());
    newState = WindowState(form);
  }

  void Reset() {
    form.Engine.SurveyActive = false;
    form.Engine.DeviceNumberText.clear();
    form.Engine.DeviceAddressHex.clear();
    form.Engine.NumberFound = false;
    form.Engine.CommandPending = false;
    form.Engine.AwaitingReply = false;
    form.AsymmetryAlarm = false;
    form.OvercurrentAlarm = false;
    form.Engine.SearchAddress = 0;
    form.Engine.RequestCount = 0;
    form.Engine.ErrorCount = 0;
    form.Engine.MissedReplies = 0;
    form.Engine.ReplyCount = 0;
    form.Engine.PollIndex = 0;
    for (std::string* text : {&form.Engine.PollFrame, &form.Engine.CommandFrame, &form.Engine.OutgoingText, &form.Engine.ReplyData,
                              &form.Engine.SentFrame, &form.SpeedCode}) {
      text->clear();
    }
    form.Engine.Assembler.Reset();
    veltor::Timer* timers[] = {form.Timer2, form.Timer3, form.Timer4};
    for (std::size_t i = 0; i < std::size(timers); ++i) {
      timers[i]->SetEnabled(false);
      timers[i]->SetInterval(newIntervals[i]);
    }
    RestoreControls(newControls);
    // Whatever the last input left for the event queue is handled now, not in the middle of the
    // next one.
    QCoreApplication::sendPostedEvents();

    port.IsOpen = false;
    port.Writes.clear();
    port.RxQueue.clear();
    port.ReadCounts.clear();
    feedback.Clear();
    Check(WindowState(form) == newState);
  }
};

Rig* rig = nullptr;

enum class Mode { Survey, Search };

// One input's run on the window.
class Session {
 public:
  explicit Session(Mode mode) : mode_(mode), port_(rig->port), feedback_(rig->feedback), form_(rig->form) {
    rig->Reset();
    form_.ComboBox1->SetItemIndex(1);
    port_.IsOpen = true;
    form_.MaskEdit1->SetEditText(QStringLiteral("001"));
  }
  void Start(int ticks) {
    Quiet([&] {
      if (mode_ == Mode::Survey) {
        form_.Guarded([&] { form_.Button1Click(form_.Button1); });
        Check(form_.Engine.SurveyActive && form_.Engine.DeviceNumberText == "001");
      } else {
        form_.Guarded([&] { form_.Button6Click(form_.Button6); });
        Check(form_.Engine.SurveyActive && form_.Timer4->Enabled());
      }
    });
    for (int i = 0; i < ticks; ++i) {
      if (mode_ == Mode::Survey) {
        TickIfEnabled(form_.Timer2);
      } else {
        TickIfEnabled(form_.Timer4);
      }
    }
    if (mode_ == Mode::Search) Check(!form_.Engine.DeviceNumberText.empty());
  }

  void Receive(const std::string& chunk) {
    const bool running = form_.Engine.SurveyActive;
    const std::size_t writes = port_.Writes.size();
    Quiet([&] { port_.Receive(chunk); });
    Check(port_.Writes.size() == writes);
    if (running) Check(port_.RxQueue.empty());
  }

  void Tick(std::uint8_t which) {
    switch (which % 3) {
      case 0: TickIfEnabled(form_.Timer2); break;
      case 1: TickIfEnabled(form_.Timer3); break;
      default: TickIfEnabled(form_.Timer4); break;
    }
  }

  // Survey: Start/Stop as the operator presses it. Search: Read pressed again.
  void Operator() {
    Quiet([&] {
      if (mode_ == Mode::Survey) {
        form_.Guarded([&] { form_.Button1Click(form_.Button1); });
      } else {
        form_.Guarded([&] { form_.Button6Click(form_.Button6); });
      }
    });
  }

  // Address of the device the window listens to now.
  int DeviceAddress() const {
    const auto number = veltor::ReadDecimalNumber(form_.Engine.DeviceNumberText);
    return number ? (*number & 0xFF) : 0;
  }

  // With the survey or search running again if the input stopped it, and the bytes left queued
  // meanwhile read, one good reply must be accepted and shown.
  void CheckGoodReplyShows() {
    if (!form_.Engine.SurveyActive) Start(mode_ == Mode::Search ? 1 : 0);
    if (!port_.RxQueue.empty()) Receive(std::string());

    const std::int32_t replies = form_.Engine.ReplyCount;
    if (mode_ == Mode::Survey) {
      Receive(veltor::test::ReplyFrame(veltor::test::ReplyPayload(1, 1, "0123")));
      Check(form_.Edit1->text() == QStringLiteral("291"));
    } else {
      const int address = DeviceAddress();
      Check(address > 0);
      Receive(veltor::test::ReplyFrame(veltor::test::ReplyPayload(address, 12, veltor::ByteHex(address))));
      Check(form_.Engine.NumberFound);
      Check(form_.MaskEdit3->text() == QString::number(address));
    }
    Check(form_.Engine.ReplyCount == replies + 1);
    Check(!form_.Engine.AwaitingReply && form_.Engine.MissedReplies == 0);
    Check(form_.Label7->text().isEmpty());
  }

 private:
  // Runs a step that must give the operator no feedback at all.
  template <typename Step>
  void Quiet(Step step) {
    const std::size_t before = feedback_.Events.size();
    step();
    Check(feedback_.Events.size() == before);
  }

  void TickIfEnabled(veltor::Timer* timer) {
    if (!timer->Enabled()) return;
    const std::size_t before = feedback_.Events.size();
    timer->OnTimer(timer);
    const Events added(feedback_.Events.begin() + static_cast<std::ptrdiff_t>(before), feedback_.Events.end());
    if (timer != form_.Timer4 || added.empty()) {
      Check(added.empty());
      return;
    }
    // The search ends here, found or not, with its own feedback.
    Check(added == (form_.Engine.NumberFound ? kFound : kNoResult));
    Check(form_.Engine.NumberFound || form_.Engine.SearchAddress == 255);
    Check(!form_.Engine.SurveyActive && !form_.Timer4->Enabled());
  }

  Mode mode_;
  FakeComPort& port_;
  FeedbackRecorder& feedback_;
  TForm1& form_;
};

char HexDigit(std::uint8_t value) { return "0123456789ABCDEF"[value & 0x0F]; }

// A reply frame with fields from the input and a correct checksum, possibly with one letter
// changed afterwards, handed over in pieces.
void BuiltReply(FuzzedDataProvider& input, Session& session) {
  const std::uint8_t addressPick = input.ConsumeIntegral<std::uint8_t>();
  const int address = addressPick < 0xC0 ? session.DeviceAddress() : input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t codePick = input.ConsumeIntegral<std::uint8_t>();
  const int code = codePick < 0xF0 ? codePick % 14 : input.ConsumeIntegral<std::uint16_t>();
  const std::uint8_t lengthPick = input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t dataLength = input.ConsumeIntegralInRange<std::uint8_t>(0, 20);

  std::string body = veltor::ByteHex(address);
  body += lengthPick < 0xF0 ? '1' : HexDigit(lengthPick);  // marker digit
  body += HexDigit(lengthPick < 0xE0 ? lengthPick % 10 : lengthPick);
  body += veltor::ByteHex(code >> 8) + veltor::ByteHex(code);
  for (std::uint8_t i = 0; i < dataLength; ++i) body += HexDigit(input.ConsumeIntegral<std::uint8_t>());
  std::string frame = veltor::test::ReplyFrame(body + veltor::ComputeCrc(body));

  const std::uint8_t delivery = input.ConsumeIntegral<std::uint8_t>();
  if (delivery & 0x80) {
    const std::size_t at = 1 + input.ConsumeIntegral<std::uint8_t>() % (frame.size() - 2);
    frame[at] = static_cast<char>('G' + (frame[at] - 'G' + 1 + (delivery & 0x0F) % 15) % 16);
  }
  const int pieces = 1 + (delivery >> 4) % 4;
  std::size_t from = 0;
  for (int i = 1; i < pieces && from < frame.size(); ++i) {
    const std::size_t size = 1 + input.ConsumeIntegral<std::uint8_t>() % (frame.size() - from);
    session.Receive(frame.substr(from, size));
    from += size;
  }
  if (from < frame.size()) session.Receive(frame.substr(from));
}

}  // namespace

// Fontconfig keeps allocations for the life of the process; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt gets its own argument list: it would take and remove options it knows from the fuzzer's.
  // Both live until the process ends; they are never destroyed, so no teardown order matters.
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  new QApplication(qtArgc, qtArgv);
  rig = new Rig;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t setup = input.ConsumeIntegral<std::uint8_t>();
  const Mode mode = (setup & 1) ? Mode::Search : Mode::Survey;
  Session session(mode);
  session.Start((mode == Mode::Search ? 1 : 0) + (setup >> 1) % 4);

  while (input.remaining_bytes() > 0) {
    const std::uint8_t op = input.ConsumeIntegral<std::uint8_t>();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        session.Receive(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64)));
        break;
      case 3:
      case 4:
        BuiltReply(input, session);
        break;
      case 5:
      case 6:
        session.Tick(op >> 3);
        break;
      default:
        if ((op >> 3) % 4 == 0) session.Operator();
        break;
    }
  }

  session.CheckGoodReplyShows();
  return 0;
}
