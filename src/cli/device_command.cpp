// start, stop, protection, set-number, set-speed: reach the device, write the command exactly
// once, then confirm it by what the device reports afterwards. The starter and protection
// commands first read the control mode (and for a start the alarm reports): a unit in local
// control or reporting an alarm gets no command, as the window's buttons are disabled then. A command is never repeated:
// when the confirmation does not come, the exit status says so and the operator decides.

#include <QTimer>
#include <optional>

#include "cli/command_journal.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_rules.h"

namespace veltor::cli {
namespace {

const char* CommandName(DeviceCommandKind kind) {
  switch (kind) {
    case DeviceCommandKind::Start:
      return "start";
    case DeviceCommandKind::Stop:
      return "stop";
    case DeviceCommandKind::Protection:
      return "protection";
    case DeviceCommandKind::SetNumber:
      return "set-number";
    case DeviceCommandKind::SetSpeed:
      return "set-speed";
  }
  return "";
}

std::string NumberText(std::int32_t number) {
  const std::string digits = std::to_string(number);
  return std::string(3 - digits.size(), '0') + digits;
}

// Long enough for a set-speed frame to leave at 2400 baud and for the device's answer to it.
constexpr int kRateChangeDelayMs = 250;

bool IsPoll(std::uint16_t code) { return code >= command::kPhaseACurrent && code <= command::kProtectionCurrent; }

// What the command sets, as its journal entry names it.
QString WhatText(const DeviceCommandOptions& options) {
  const QString value = QString::fromStdString(options.Value);
  switch (options.Kind) {
    case DeviceCommandKind::Start: return QStringLiteral("starter start");
    case DeviceCommandKind::Stop: return QStringLiteral("starter stop");
    case DeviceCommandKind::Protection:
      return QStringLiteral("protection current %1 A").arg(CheckProtectionCurrent(options.Value));
    case DeviceCommandKind::SetNumber: return QStringLiteral("new number %1").arg(CheckDeviceNumber(options.Value));
    case DeviceCommandKind::SetSpeed: return QStringLiteral("new speed %1 baud").arg(value);
  }
  return value;
}

bool IsSetting(DeviceCommandKind kind) {
  return kind == DeviceCommandKind::Protection || kind == DeviceCommandKind::SetNumber ||
         kind == DeviceCommandKind::SetSpeed;
}

class DeviceCommand : private ExchangeObserver {
 public:
  DeviceCommand(Session& session, const DeviceCommandOptions& options, CommandJournal& journal)
      : session_(session), engine_(session.Engine()), options_(options), journal_(journal) {
    engine_.AddObserver(this);
    record_.Device = options.Number;
    record_.Port = QString::fromStdString(session.Options().Port);
    record_.What = WhatText(options);
    if (options.Kind == DeviceCommandKind::SetNumber) record_.Before = QStringLiteral("number %1").arg(options.Number);
    if (options.Kind == DeviceCommandKind::SetSpeed) {
      record_.Before = QStringLiteral("%1 baud").arg(session.Port().BaudRate());
    }
  }
  ~DeviceCommand() override { engine_.RemoveObserver(this); }
  DeviceCommand(const DeviceCommand&) = delete;
  DeviceCommand& operator=(const DeviceCommand&) = delete;

  // First a survey of the device: nothing is written to a device that does not answer.
  void Begin() {
    if (options_.Kind == DeviceCommandKind::SetNumber && CheckDeviceNumber(options_.Value) != options_.Number) {
      // Two units answering to one number would garble each other's replies for good: the new
      // number must be silent on this bus first.
      stage_ = Stage::CheckingFree;
      engine_.StartSurvey(NumberText(CheckDeviceNumber(options_.Value)));
      ArmDeadline();
      return;
    }
    Reach();
  }

  void Reach() {
    stage_ = Stage::Reaching;
    engine_.StartSurvey(NumberText(options_.Number));
    ArmDeadline();
  }

  void Interrupted() {
    session_.Note(stage_ == Stage::Confirming ? "interrupted: the command was sent, not yet confirmed"
                                              : "interrupted before the command was sent");
    if (stage_ == Stage::Confirming) Journalize(QStringLiteral("interrupted before its reading confirmed it"));
  }

 private:
  enum class Stage { CheckingFree, Reaching, Sending, Confirming };

  void ArmDeadline() {
    const int generation = ++generation_;
    session_.After(session_.TimeoutMs(), [this, generation] {
      if (generation == generation_) NoAnswer();
    });
  }

  void NoAnswer() {
    if (stage_ == Stage::CheckingFree) {
      // Nobody answers as the new number: it is free. Out of the engine's event first.
      engine_.StopSurvey();
      QTimer::singleShot(0, &session_, [this] {
        if (!session_.Finished()) Reach();
      });
      return;
    }
    const std::string at = " on " + session_.Options().Port + " at " + std::to_string(session_.Port().BaudRate()) + " baud";
    if (stage_ == Stage::Confirming || sent_) {
      Journalize(lastValue_.empty() ? QStringLiteral("no reading after it")
                                    : QStringLiteral("not confirmed: the next reading is ") + QString::fromStdString(lastReading_));
    }
    if (stage_ == Stage::Reaching) Journalize(QStringLiteral("not sent: the device did not answer"));
    if (stage_ == Stage::Reaching && answered_) {
      session_.Error("device " + std::to_string(options_.Number) +
                     " answers, but its control mode and alarms could not be read; nothing was sent");
    } else if (stage_ == Stage::Reaching) {
      session_.Error("device " + std::to_string(options_.Number) + " does not answer" + at +
                     "; nothing was sent");
    } else if (!lastValue_.empty()) {
      session_.Error(std::string(CommandName(options_.Kind)) + " sent once to device " +
                     std::to_string(options_.Number) + ", but it reads " + lastValue_ + " afterwards");
    } else {
      session_.Error(std::string(CommandName(options_.Kind)) + " sent once, but the device did not confirm it" + at);
    }
    session_.Finish(kExitNoAnswer);
  }

  void Reached() {
    stage_ = Stage::Sending;
    sent_ = true;
    switch (options_.Kind) {
      case DeviceCommandKind::Start:
        engine_.QueueStarterStart();
        break;
      case DeviceCommandKind::Stop:
        engine_.QueueStarterStop();
        break;
      case DeviceCommandKind::Protection:
        engine_.QueueProtectionCurrent(CheckProtectionCurrent(options_.Value));
        break;
      case DeviceCommandKind::SetNumber:
      case DeviceCommandKind::SetSpeed:
        // Written with the survey stopped, as the console does; the line is quiet now that the
        // device has just answered, and no further poll goes out.
        engine_.StopSurvey();
        QTimer::singleShot(0, &session_, [this] { WriteDirect(); });
        break;
    }
  }

  void WriteDirect() {
    if (session_.Finished()) return;
    try {
      if (options_.Kind == DeviceCommandKind::SetNumber) {
        const std::int32_t newNumber = CheckDeviceNumber(options_.Value);
        engine_.WriteSetNumber(options_.Number, newNumber);
        confirmNumber_ = newNumber;
      } else {
        const int rate = std::stoi(options_.Value);
        std::string code;
        for (const SpeedCodeEntry& entry : kSpeedCodes) {
          if (entry.Baud == rate) code = entry.Code;
        }
        engine_.WriteSetSpeed(options_.Number, code);
        confirmNumber_ = options_.Number;
        // The write returns once the driver has the frame, not when it has left the line, and
        // the device answers at the old rate: the line changes rate after that has passed.
        session_.After(kRateChangeDelayMs, [this, rate] {
          try {
            session_.Port().SetBaudRate(rate);
          } catch (const EComPort& e) {
            session_.Error(std::string("cannot set the line rate: ") + e.what());
            session_.Finish(kExitPort);
            return;
          }
          Confirm();
        });
        return;
      }
    } catch (const EComPort& e) {
      session_.Error(std::string("writing to the port failed: ") + e.what());
      Journalize(QStringLiteral("not sent: writing to the port failed: ") + QString::fromUtf8(e.what()));
      session_.Finish(kExitPort);
      return;
    }
    Confirm();
  }

  // The confirmation: the device answers a poll at its new number or rate.
  void Confirm() {
    stage_ = Stage::Confirming;
    engine_.StartSurvey(NumberText(confirmNumber_));
    ArmDeadline();
  }

  void Confirmed(const std::string& field, const std::string& jsonValue, const std::string& reading,
                 const std::string& text) {
    Journalize(QStringLiteral("confirmed by the next reading (%1)").arg(QString::fromStdString(reading)));
    const OutputFormat format = session_.Options().Format;
    const std::string number = std::to_string(stage_ == Stage::Confirming && confirmNumber_ ? confirmNumber_ : options_.Number);
    if (format == OutputFormat::Json) {
      session_.Out().Line("{\"number\":" + number + ",\"command\":\"" + CommandName(options_.Kind) + "\",\"" +
                          field + "\":" + jsonValue + ",\"confirmed\":true}");
    } else if (format == OutputFormat::Csv) {
      session_.Out().Line("number,command," + field + ",confirmed");
      std::string plain = jsonValue;
      if (plain.size() >= 2 && plain.front() == '"') plain = plain.substr(1, plain.size() - 2);
      session_.Out().Line(number + "," + CommandName(options_.Kind) + "," + plain + ",true");
    } else {
      session_.Out().Line("device " + number + ": " + text);
    }
    engine_.StopSurvey();
    session_.Finish(kExitDone);
  }

  // --- events ---------------------------------------------------------------------------------
  void ReplyAccepted(std::uint16_t code) override {
    if (session_.Finished()) return;
    if (stage_ == Stage::CheckingFree) {
      Refuse("number " + options_.Value + " already answers on " + session_.Options().Port +
             "; set-number was not sent");
      return;
    }
    if (stage_ == Stage::Reaching) {
      answered_ = true;
      if (options_.Kind == DeviceCommandKind::SetNumber || options_.Kind == DeviceCommandKind::SetSpeed) Reached();
      return;
    }
    if (stage_ == Stage::Confirming && IsPoll(code)) {
      if (options_.Kind == DeviceCommandKind::SetNumber) {
        Confirmed("previous", std::to_string(options_.Number), "answers as number " + std::to_string(confirmNumber_),
                  "answers as number " + std::to_string(confirmNumber_) + " (was " + std::to_string(options_.Number) + ")");
      } else if (options_.Kind == DeviceCommandKind::SetSpeed) {
        Confirmed("rate", options_.Value, "answers at " + options_.Value + " baud", "answers at " + options_.Value + " baud");
      }
    }
  }

  void FrameSent(const FrameWritten& frame) override {
    if (stage_ == Stage::Sending && frame.Kind == FrameKind::Command) {
      stage_ = Stage::Confirming;
      commandId_ = frame.Match.Id.value_or(0);
      ArmDeadline();
    }
  }

  // A starter state or protection current confirms only as the answer, matched by the engine, to
  // a poll written after the command: a late reply to an earlier poll tells nothing of it.
  void FrameReceivedEvent(const FrameReceived& frame) override {
    const RequestMatch& match = frame.Match;
    const bool answer = match.Role == ReplyRole::Answer || match.Role == ReplyRole::LateAnswer;
    answersAfterCommand_ = stage_ == Stage::Confirming && frame.Verdict == FrameVerdict::Accepted && answer &&
                           match.SameCommand && match.Id && *match.Id > commandId_;
  }

  // The starter and protection commands go only where the window would enable their buttons:
  // in remote control, and a start only while neither alarm is reported.
  void ControlMode(std::int32_t value) override {
    if (stage_ != Stage::Reaching) return;
    mode_ = value;
    CheckGate();
  }

  void AlarmReported(AlarmKind kind, const AlarmReport& report) override {
    if (stage_ != Stage::Reaching) return;
    (kind == AlarmKind::Asymmetry ? asymmetry_ : overcurrent_) = report.Flag != 0;
    CheckGate();
  }

  void CheckGate() {
    if (session_.Finished() || options_.Kind == DeviceCommandKind::SetNumber ||
        options_.Kind == DeviceCommandKind::SetSpeed) {
      return;
    }
    const bool start = options_.Kind == DeviceCommandKind::Start;
    if (!mode_ || (start && (!asymmetry_ || !overcurrent_))) return;
    // The value before, as read, for the journal: the starter state comes before the control
    // mode in a rotation, the protection current last.
    if (options_.Kind == DeviceCommandKind::Protection && !beforeRead_) return;
    const std::string device = "device " + std::to_string(options_.Number);
    const CommandPermission permission =
        StarterPermission(start, RemoteControl(*mode_), start && (*asymmetry_ || *overcurrent_));
    if (permission == CommandPermission::LocalControl) {
      Refuse(device + " is in local control; " + CommandName(options_.Kind) + " was not sent");
    } else if (permission == CommandPermission::AlarmReported) {
      const std::string alarms = *asymmetry_ && *overcurrent_ ? "current asymmetry and current exceeding"
                                 : *asymmetry_              ? "current asymmetry"
                                                            : "current exceeding";
      Refuse(device + " reports an alarm (" + alarms + "); start was not sent");
    } else {
      Reached();
    }
  }

  void Refuse(const std::string& why) {
    session_.Error(why);
    if (stage_ == Stage::Reaching) Journalize(QStringLiteral("not sent: ") + QString::fromStdString(why));
    session_.Finish(kExitNoAnswer);
  }

  // The command's one journal entry.
  void Journalize(const QString& outcome) {
    if (journaled_) return;
    journaled_ = true;
    record_.Outcome = outcome;
    journal_.Record(record_);
  }

  void StarterState(std::int32_t value) override {
    if (options_.Kind != DeviceCommandKind::Start && options_.Kind != DeviceCommandKind::Stop) return;
    const bool on = value != 0;
    if (stage_ == Stage::Reaching) {
      record_.Before = on ? QStringLiteral("on") : QStringLiteral("off");
      beforeRead_ = true;
    }
    if (stage_ != Stage::Confirming || !answersAfterCommand_) return;
    lastValue_ = std::string("starter ") + (on ? "on" : "off");
    lastReading_ = on ? "on" : "off";
    // A starter may take a moment to change; only the deadline ends the wait.
    if (on == (options_.Kind == DeviceCommandKind::Start)) {
      Confirmed("starter", on ? "\"on\"" : "\"off\"", lastReading_, lastValue_);
    }
  }

  void ProtectionCurrent(std::int32_t amps) override {
    if (options_.Kind != DeviceCommandKind::Protection) return;
    if (stage_ == Stage::Reaching) {
      record_.Before = QStringLiteral("%1 A").arg(amps);
      beforeRead_ = true;
      CheckGate();
      return;
    }
    if (stage_ != Stage::Confirming || !answersAfterCommand_) return;
    lastValue_ = "protection current " + std::to_string(amps) + " A";
    lastReading_ = std::to_string(amps) + " A";
    if (amps == CheckProtectionCurrent(options_.Value)) Confirmed("protection", std::to_string(amps), lastReading_, lastValue_);
  }

  void NoConnection() override {
    if (session_.Finished() || stage_ == Stage::Sending) return;
    // Six replies in a row missed: no point waiting out the full time-out.
    NoAnswer();
  }

  void WriteFailed(FrameKind /*kind*/, const std::string& message) override {
    if (session_.Finished()) return;
    session_.Error("writing to the port failed: " + message);
    if (stage_ == Stage::Sending) Journalize(QStringLiteral("not sent: writing to the port failed: ") + QString::fromStdString(message));
    session_.Finish(kExitPort);
  }

  void LinkStateChanged(LinkState state) override {
    if (state != LinkState::PortLost || session_.Finished()) return;
    session_.Error("the port was lost");
    if (sent_) Journalize(QStringLiteral("the port was lost before a reading confirmed it"));
    session_.Finish(kExitPort);
  }

  std::uint64_t commandId_ = 0;     // the engine's id of the command's frame
  bool answersAfterCommand_ = false;  // the frame whose value comes next answers a later poll
  Session& session_;
  Exchange& engine_;
  DeviceCommandOptions options_;
  Stage stage_ = Stage::Reaching;
  int generation_ = 0;
  std::int32_t confirmNumber_ = 0;
  std::string lastValue_;
  bool answered_ = false;
  std::optional<std::int32_t> mode_;
  std::optional<bool> asymmetry_;
  std::optional<bool> overcurrent_;
  CommandJournal& journal_;
  CommandRecord record_;
  bool beforeRead_ = false;
  bool sent_ = false;       // handed to the engine
  bool journaled_ = false;
  std::string lastReading_;  // "30 A", "off"
};

}  // namespace

int RunDeviceCommand(const CommonOptions& common, const DeviceCommandOptions& options) {
  CommandJournal journal(common);
  if (IsSetting(options.Kind)) {
    // Refused before the port is opened: nothing of it reaches the line.
    if (const std::string why = SettingsRefusal(common.Rule); !why.empty()) {
      CommandRecord record;
      record.Device = options.Number;
      record.Port = QString::fromStdString(common.Port);
      record.What = WhatText(options);
      record.Outcome = QStringLiteral("refused: %1; nothing was sent").arg(QString::fromStdString(why));
      journal.Record(record);
      std::fprintf(stderr, "%s: %s; %s was not sent\n", common.Program.c_str(), why.c_str(), CommandName(options.Kind));
      return kExitNotAllowed;
    }
  }
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;
  DeviceCommand command(session, options, journal);
  session.OnInterrupt = [&command] { command.Interrupted(); };
  command.Begin();
  return session.Exec();
}

}  // namespace veltor::cli
