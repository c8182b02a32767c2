#pragma once
// The console's one window. It owns every control and the exchange engine; it turns the
// operator's actions into engine calls and the engine's events into what the operator sees and
// hears. Definitions:
//   console/form.cpp, form_layout.cpp  construction, layout, event binding, FormCreate
//   console/port.cpp                   port list, opening, rate, closing
//   console/display.cpp                the device display, counters, alarms and the blink
//   console/survey.cpp                 survey start and stop
//   console/commands.cpp               operator commands and the number search
// Handlers and operations are public so tests can drive them exactly as events do.

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "exchange/exchange.h"
#include "exchange/link_keeper.h"
#include "exchange/settings_rule.h"
#include "serial/com_port.h"
#include "toolkit/operator_feedback.h"
#include "toolkit/timer.h"
#include "toolkit/widgets.h"

namespace veltor {

enum class CloseAction { None, Hide, Free, Minimize };

class TForm1 : public QWidget, private ExchangeObserver {
 public:
  // Builds the controls, binds their events and runs FormCreate. The port and the feedback
  // service must outlive the window.
  // `clock`: the engine's (tests give their own).
  TForm1(ComPort& port, OperatorFeedback& feedback, QWidget* parent = nullptr,
         const Clock& clock = Clock::System());
  ~TForm1() override;

  // --- Controls, under their layout names -------------------------------------------------
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* Button1 = nullptr;
  ComboBox* ComboBox1 = nullptr;
  ComboBox* ComboBox2 = nullptr;
  MaskEdit* MaskEdit1 = nullptr;
  StatusBar* StatusBar1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QRadioButton* RadioButton4 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QRadioButton* RadioButton5 = nullptr;
  QRadioButton* RadioButton6 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QLabel* Label6 = nullptr;
  MaskEdit* MaskEdit2 = nullptr;
  QPushButton* Button5 = nullptr;
  QGroupBox* GroupBox5 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label14 = nullptr;
  QLabel* Label15 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QGroupBox* GroupBox6 = nullptr;
  MaskEdit* MaskEdit3 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button7 = nullptr;
  QGroupBox* GroupBox7 = nullptr;
  ComboBox* ComboBox3 = nullptr;
  QPushButton* Button8 = nullptr;

  ComPort& BComPort1;
  OperatorFeedback& Feedback;

  // The exchange: survey, commands, search. Its timers are the window's Timer2 and Timer4.
  Exchange Engine;
  // Releases a lost port and reopens the same adapter when it is back.
  LinkKeeper Keeper{Engine};
  Timer* Timer2 = nullptr;  // 220 ms, survey poll tick (the engine's)
  Timer* Timer3 = nullptr;  // 1000 ms, alarm caption blink
  Timer* Timer4 = nullptr;  // 90 ms until a search sets it, number search tick (the engine's)

  // The alarm flags of the display rules: the starter may be started only while neither is set.
  bool AsymmetryAlarm = false;
  bool OvercurrentAlarm = false;
  std::string SpeedCode;  // code of the line speed picked in ComboBox3

  // Who may change settings (protection current, number, speed): the machine's rule, read at
  // start. A refused setting is not sent and is told by OnSettingRefused (the journal), with
  // what it would have set, the device number and why.
  SettingsRule Rule = ReadSettingsRule();
  std::function<void(const QString& what, std::int32_t device, const QString& why)> OnSettingRefused;

  // --- Event handlers ---------------------------------------------------------------------
  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender, CloseAction& Action);
  void Button1Click(QObject* Sender);
  void ComboBox1Click(QObject* Sender);
  void ComboBox2Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Button5Click(QObject* Sender);
  void Button6Click(QObject* Sender);
  void Button7Click(QObject* Sender);
  void ComboBox3Click(QObject* Sender);
  void Button8Click(QObject* Sender);
  void BComPort1RxChar(QObject* Sender, int Count);
  void Timer2Timer(QObject* Sender);
  void Timer3Timer(QObject* Sender);
  void Timer4Timer(QObject* Sender);

  // --- Operations -------------------------------------------------------------------------
  void FillPortList();
  // Reads the port list again, keeping the pick if the port is still there (list opened).
  void RefreshPortList();
  bool OpenPort();
  bool ClosePort();

  void ShowCounters();
  // Empties what shows the device's state: currents, alarms, control mode, starter state,
  // protection current and the alarm texts (lost connection and survey stop).
  void ClearDeviceDisplay();

  // The receive path and the reply handling, through the engine.
  void ProcessReply(const std::string& payload) { Engine.ProcessReply(payload); }
  void ShowPhaseCurrent(int phase, std::int32_t value);  // 0, 1, 2 for phase A, B, C
  void ShowStarterState(std::int32_t value);
  void ShowControlMode(std::int32_t value);
  void ShowAlarm(AlarmKind kind, const AlarmReport& report);
  void ShowProtectionCurrent(std::int32_t value);
  void ShowFoundNumber(std::optional<std::int32_t> number);

  // Runs a handler under the default error handler.
  void Guarded(const std::function<void()>& handler);

  // Called once the window has closed (its close path has run): the program ends with it, also
  // while other windows of ours are open.
  std::function<void()> OnClosed;

  // Lends the engine and the line to another front end that polls on them while the window's
  // own survey is off (the overview's bus polling): the window stops following the engine and
  // says `why` in its status line. The window's own use of the line (a survey, a search, a
  // number or speed written, a port picked) first calls `takeBack`, which must end that polling and call
  // LineReturned: the operator at this window always gets the line.
  void LendLine(const QString& why, std::function<void()> takeBack);
  void LineReturned();
  bool LineLent() const { return static_cast<bool>(takeBack_); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void BindEvents();
  // The port box shows the port in use again after a pick that did not take.
  void ShowPortInUse();
  // Beeps and boxes of an engine event come once every observer has the event.
  void AfterEvent(std::function<void()> feedback) { Engine.AfterDelivery(std::move(feedback)); }
  // Ends a lending of the line before the window uses it.
  void TakeLineBack();
  std::function<void()> takeBack_;

  // What the engine reports.
  void PhaseCurrent(int phase, std::int32_t amps) override { ShowPhaseCurrent(phase, amps); }
  void StarterState(std::int32_t value) override { ShowStarterState(value); }
  void ControlMode(std::int32_t value) override { ShowControlMode(value); }
  void AlarmReported(AlarmKind kind, const AlarmReport& report) override { ShowAlarm(kind, report); }
  void ProtectionCurrent(std::int32_t amps) override { ShowProtectionCurrent(amps); }
  void NumberFound(std::optional<std::int32_t> number) override { ShowFoundNumber(number); }
  void ReplyAccepted(std::uint16_t code) override;
  void CountersChanged(const ExchangeCounters& counters) override;
  void NoConnection() override;
  void SearchEnded(bool found) override;
  void WriteFailed(FrameKind kind, const std::string& message) override;
  void HandlerFailed(const std::string& message) override;
  void PortLost(const std::string& port, bool commandDropped) override;
  void PortBack(const std::string& port, bool surveyResumed) override;
};

}  // namespace veltor
