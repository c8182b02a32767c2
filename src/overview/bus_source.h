#pragma once
// The overview's own bus: the console polls the given numbers on its own port, round-robin,
// with the same engine and bus poller as `veltor-cli watch`.
//
// One port has one engine, and the main window's survey and the overview's polling never run
// at once on it. The main window wins: its survey, number search, or a number or speed written
// from it takes the line back from the overview at once (the operator at the window is working
// on one device, may be commanding its starter, and must never find that survey stopped behind
// his back); the overview then says it is paused and polls again once the window's survey or
// search has stopped. While the overview polls, the main window shows that in its status line
// and none of the bus's values.

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bus/bus_poller.h"
#include "overview/unit_report.h"

namespace veltor {

class TForm1;

class BusSource : public QObject {
 public:
  BusSource(TForm1& form, QString port, std::vector<std::int32_t> numbers, OverviewSink& sink,
            QObject* parent = nullptr);
  ~BusSource() override;

  // Polls as soon as the line is free (now, or once the window's survey stops).
  void Start();
  void Stop();
  bool Polling() const { return poller_.Running(); }
  QString BusName() const { return port_; }
  const std::vector<std::int32_t>& Numbers() const { return numbers_; }

  // Surveys device `number` in the main window: the window takes the line.
  void SurveyInWindow(std::int32_t number);

  // Names and locations of the bus's units (a gateway's config file), shown in their rows.
  void SetLabels(std::map<std::int32_t, UnitLabels> labels) { labels_ = std::move(labels); }

  // How often a paused overview looks whether the line is free again.
  static constexpr int kRetryMs = 1000;

 private:
  struct Known {
    std::optional<bool> Asymmetry;
    std::optional<bool> Overcurrent;
  };
  void TryPoll();
  void TakenBack();
  void Record(const RotationRecord& record);
  void Alarm(const UnitKey& key, AlarmKind kind, std::optional<bool>& known, const std::optional<AlarmReport>& report,
             std::int64_t wallMs);
  QString NumberText() const;

  TForm1& form_;
  QString port_;
  std::map<std::int32_t, UnitLabels> labels_;
  std::vector<std::int32_t> numbers_;
  OverviewSink& sink_;
  BusPoller poller_;
  QTimer retry_;
  bool wanted_ = false;
  bool started_ = false;  // the first attempt to poll was made
  std::map<std::int32_t, Known> known_;
};

}  // namespace veltor
