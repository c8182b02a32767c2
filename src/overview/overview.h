#pragma once
// The overview without its window: the units' table, the alarm list and the notifications,
// fed by the sources through OverviewSink. The window shows it; tests drive it directly.

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "exchange/command_origin.h"
#include "overview/alarm_list.h"
#include "overview/desktop_notifier.h"
#include "overview/unit_table.h"

namespace veltor {

class Overview : public QObject, public OverviewSink {
 public:
  explicit Overview(const Clock& clock = Clock::System(), QObject* parent = nullptr);

  // Units shown at most (a plant's buses of up to 32 units, many times over); more are ignored.
  static constexpr std::size_t kMaxUnits = 4096;
  // A bus name is one topic level of a gateway's, at most this long.
  static constexpr int kLongestBusName = 64;

  UnitTable Units;
  AlarmList Alarms;
  DesktopNotifier Notifier;
  // Writes one line to the event journal (the acknowledgements).
  std::function<void(const QString& text)> JournalEntry;
  // The source's status line changed.
  std::function<void(const QString& text)> OnStatus;
  // True while the operator has the overview in front: then no desktop notification.
  std::function<bool()> Watching;
  // A command result came from a gateway.
  std::function<void(const UnitKey&, const QString& text)> OnCommandResult;
  QString Status() const { return status_; }
  // Whether the gateway of `bus` announced that it takes commands.
  bool TakesCommands(const QString& bus) const;

  void Acknowledge(int row);
  void AcknowledgeAll();
  QString User() const { return user_; }
  void SetUser(const QString& user) { user_ = user; }

  // OverviewSink
  void BusKnown(const QString& bus, bool own) override;
  void UnitKnown(const UnitKey& unit) override {
    if (Admit(unit)) Units.Row(unit);
  }
  void UnitRecord(const UnitKey& unit, const RotationRecord& record, const UnitLabels& labels) override;
  void UnitAvailability(const UnitKey& unit, bool online, const QString& reason, std::int64_t wallMs) override;
  void AlarmChange(const UnitKey& unit, AlarmKind kind, bool raised, const AlarmReport& values,
                   std::int64_t wallMs) override;
  void GatewayAvailability(const QString& bus, bool online) override;
  void GatewayCommands(const QString& bus, bool accepted) override;
  void SourceStatus(const QString& text) override;
  void CommandResult(const UnitKey& unit, const QString& text) override;

 private:
  QDateTime WallTime(std::int64_t wallMs) const;
  bool Admit(const UnitKey& unit);
  void Tell(const QString& unit, const QString& summary, const QString& body);

  const Clock& clock_;
  QString user_ = QString::fromStdString(LoginName());
  QString status_;
  std::map<QString, bool> gatewayOnline_;
  std::map<QString, bool> commands_;
};

}  // namespace veltor
