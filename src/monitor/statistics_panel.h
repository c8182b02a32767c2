#pragma once
// The line monitor's figures: lines of name and value, then the requests and replies per
// command, painted by one widget of fixed size. A figure that changes repaints this widget and
// nothing else; labels in layouts would ask the whole window for a new layout at every change.

#include <QHash>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

namespace veltor {

class StatisticsPanel : public QWidget {
 public:
  struct CommandLine {
    QString Name;
    QString Requests;
    QString Replies;
  };

  explicit StatisticsPanel(QWidget* parent = nullptr);

  // Repaints only when something differs from what is shown.
  void SetFigures(std::vector<std::pair<QString, QString>> lines, std::vector<CommandLine> commands);
  // "Requests: 12" lines, then "Phase A current: 3 requests, 3 replies" lines.
  QString Text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QStaticText& Laid(const QString& text, bool bold);

  int nameWidth_ = 0;
  int valueWidth_ = 0;
  int countWidth_ = 0;
  std::vector<std::pair<QString, QString>> lines_;
  std::vector<CommandLine> commands_;
  QHash<QString, QStaticText> laid_;
  QHash<QString, QStaticText> laidBold_;
};

}  // namespace veltor
