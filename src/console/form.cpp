#include "console/form.h"

#include <QCloseEvent>

#include "serial/network_port_address.h"
#include "toolkit/error_guard.h"

namespace veltor {

// The order matters: BindEvents dereferences the controls that CreateControls makes, and
// FormCreate clears some of them.
TForm1::TForm1(ComPort& port, OperatorFeedback& feedback, QWidget* parent, const Clock& clock)
    : QWidget(parent), BComPort1(port), Feedback(feedback), Engine(port, nullptr, clock) {
  Engine.AddObserver(this);
  CreateControls();
  BindEvents();
  Guarded([this] { FormCreate(this); });
}

// Runs while the engine, a member, still exists, so it is left with no pointer to a half-destroyed
// window.
TForm1::~TForm1() { Engine.RemoveObserver(this); }

void TForm1::Guarded(const std::function<void()>& handler) { RunGuarded(Feedback, handler); }

void TForm1::BindEvents() {
  // The button itself is handed to the handler as its Sender. With `this` as context, Qt drops the
  // connection when the window goes.
  auto click = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
  };
  click(Button1, &TForm1::Button1Click);
  click(Button2, &TForm1::Button2Click);
  click(Button3, &TForm1::Button3Click);
  click(Button5, &TForm1::Button5Click);
  click(Button6, &TForm1::Button6Click);
  click(Button7, &TForm1::Button7Click);
  click(Button8, &TForm1::Button8Click);

  auto pick = [this](ComboBox* box, void (TForm1::*handler)(QObject*)) {
    box->OnClick = [this, handler](QObject* sender) { Guarded([&] { (this->*handler)(sender); }); };
  };
  pick(ComboBox1, &TForm1::ComboBox1Click);
  pick(ComboBox2, &TForm1::ComboBox2Click);
  pick(ComboBox3, &TForm1::ComboBox3Click);

  auto tick = [this](Timer* timer, void (TForm1::*handler)(QObject*)) {
    timer->OnTimer = [this, handler](QObject* sender) { Guarded([&] { (this->*handler)(sender); }); };
  };
  // Timer2, Timer4 and the port's receive event are bound by the engine.
  tick(Timer3, &TForm1::Timer3Timer);

  MaskEdit1->OnRejectedKey = [this] { Feedback.DefaultBeep(); };
  ComboBox1->OnDropDown = [this] { Guarded([&] { RefreshPortList(); }); };
  // A serial device server can be typed in; it stays in the list once picked.
  ComboBox1->TakesNewItem = [](const QString& text) { return IsNetworkPortName(text.toStdString()); };
}

// Only None keeps the window open; Hide and Minimize close it just as Free does. If FormClose
// throws before it sets the action, Free stands and the window still closes.
void TForm1::closeEvent(QCloseEvent* event) {
  CloseAction action = CloseAction::Free;
  Guarded([&] { FormClose(this, action); });
  if (action == CloseAction::None) {
    event->ignore();
    return;
  }
  event->accept();
  if (OnClosed) OnClosed();
}

void TForm1::LendLine(const QString& why, std::function<void()> takeBack) {
  if (!takeBack_) Engine.RemoveObserver(this);
  takeBack_ = std::move(takeBack);
  // What the engine reports now belongs to other devices: nothing of it may look like this
  // window's device.
  ClearDeviceDisplay();
  Timer3->SetEnabled(false);
  Edit4->setText(why);
  Edit4->setCursorPosition(0);
}

void TForm1::LineReturned() {
  if (!takeBack_) return;
  takeBack_ = nullptr;
  Engine.AddObserver(this);
  Edit4->clear();
  ShowCounters();
}

void TForm1::TakeLineBack() {
  if (!takeBack_) return;
  const std::function<void()> takeBack = takeBack_;
  takeBack();
  LineReturned();
}

void TForm1::Timer2Timer(QObject* Sender) { Engine.Timer2Timer(Sender); }

void TForm1::Timer4Timer(QObject* Sender) { Engine.Timer4Timer(Sender); }

void TForm1::BComPort1RxChar(QObject* /*Sender*/, int Count) { Engine.ReceiveChars(Count); }

// The port list is filled last, so the counters and fields are already reset if that step throws.
void TForm1::FormCreate(QObject* /*Sender*/) {
  Engine.RequestCount = 0;
  Engine.ReplyCount = 0;
  Engine.ErrorCount = 0;
  Engine.SurveyActive = false;
  Engine.DeviceNumberText.clear();
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
  FillPortList();
}

}  // namespace veltor
