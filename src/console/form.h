#pragma once
// The console's one window. It owns every control, the timers and the exchange state, and all
// handlers and operations are its members; their definitions live with their subsystem:
//   console/form.cpp, form_layout.cpp  construction, layout, event binding, FormCreate
//   console/port.cpp                   port list, opening, rate, closing
//   exchange/receive.cpp               the receive handler
//   exchange/transmit.cpp              poll tick, transmit step, counters
//   exchange/reply.cpp                 reply acceptance, dispatch and the device display
//   exchange/search.cpp                device number search
//   console/survey.cpp                 survey start and stop
//   console/commands.cpp               operator commands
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
#include <string>

#include "protocol/frame_assembler.h"
#include "serial/com_port.h"
#include "toolkit/operator_feedback.h"
#include "toolkit/timer.h"
#include "toolkit/widgets.h"

namespace veltor {

enum class CloseAction { None, Hide, Free, Minimize };

class TForm1 : public QWidget {
 public:
  // Builds the controls, binds their events and runs FormCreate. The port and the feedback
  // service must outlive the window.
  TForm1(ComPort& port, OperatorFeedback& feedback, QWidget* parent = nullptr);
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

  Timer* Timer2 = nullptr;  // 220 ms, survey poll tick
  Timer* Timer3 = nullptr;  // 1000 ms, alarm caption blink
  Timer* Timer4 = nullptr;  // 90 ms until a search sets it, number search tick

  ComPort& BComPort1;
  OperatorFeedback& Feedback;

  // --- Exchange state ---------------------------------------------------------------------
  // Kept in the window object rather than at file scope so that every window (each test
  // builds its own) starts from the same initial values.
  bool SurveyActive = false;        // a survey or a number search is running
  std::string DeviceNumberText;     // device number as typed ("007", " 12") or probed ("17")
  std::string DeviceAddressHex;     // device number modulo 256, two uppercase hex digits

  bool NumberFound = false;
  bool CommandPending = false;
  bool AwaitingReply = false;
  bool AsymmetryAlarm = false;
  bool OvercurrentAlarm = false;
  std::uint8_t SearchAddress = 0;
  std::int32_t RequestCount = 0;
  std::int32_t ErrorCount = 0;
  std::int32_t MissedReplies = 0;
  std::int32_t ReplyCount = 0;
  std::int32_t PollIndex = 0;
  std::string PollFrame;
  std::string CommandFrame;
  std::string OutgoingText;
  std::string ReplyData;
  std::string SentFrame;
  std::string SpeedCode;

  // Unfinished reply frame carried from one receive event to the next.
  FrameAssembler Assembler;
  // Tests only: when set, the receive path hands each reply payload here instead of to
  // ProcessReply.
  std::function<void(const std::string& payload)> ReplySink;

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
  bool OpenPort();
  bool ClosePort();

  void SendPoll();  // the poll of position PollIndex
  void TransmitNext();
  void ShowCounters();
  // Empties what shows the device's state: currents, alarms, control mode, starter state,
  // protection current and the alarm texts (lost connection and survey stop).
  void ClearDeviceDisplay();

  void ProcessReply(const std::string& payload);
  void ShowPhaseCurrent(int phase);  // 0, 1, 2 for phase A, B, C
  void ShowStarterState();
  void ShowControlMode();
  void ShowAsymmetry();
  void ShowOvercurrent();
  void ShowProtectionCurrent();
  void ShowFoundNumber();

  // Runs a handler under the default error handler.
  void Guarded(const std::function<void()>& handler);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void BindEvents();
};

}  // namespace veltor
