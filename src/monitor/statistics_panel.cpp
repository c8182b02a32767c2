/*
 * Keeps the current figures and paints them as a grid whose column widths are measured once, in
 * the constructor. SetFigures swaps in new lists and asks for a repaint only on a difference;
 * paintEvent then walks them from top to bottom, taking each prepared layout from Laid. sizeHint
 * counts the same rows as paintEvent, so the two must change together.
 */
#include "monitor/statistics_panel.h"

#include <QPaintEvent>
#include <QPainter>

namespace veltor {

namespace {
constexpr int kGap = 12;
constexpr int kMaxLaid = 2048;
}  // namespace

StatisticsPanel::StatisticsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Statistics"));
  // Painted whole, on the window colour, so a changed figure repaints nothing behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  // Names are painted in the normal weight and values and headings in bold, so each width is
  // measured with the metrics of its own weight.
  nameWidth_ = fontMetrics().horizontalAdvance(QStringLiteral("Response min/med/p95/max")) + kGap;
  valueWidth_ = boldMetrics.horizontalAdvance(QStringLiteral("999.9 / 999.9 / 999.9 / 999.9 ms"));
  countWidth_ = boldMetrics.horizontalAdvance(QStringLiteral("Requests")) + kGap;
}

void StatisticsPanel::SetFigures(std::vector<std::pair<QString, QString>> lines, std::vector<CommandLine> commands) {
  // Sizes are compared first: std::equal is given no end for commands_ and would read past a
  // shorter one.
  const bool sameCommands =
      commands.size() == commands_.size() &&
      std::equal(commands.begin(), commands.end(), commands_.begin(), [](const CommandLine& a, const CommandLine& b) {
        return a.Name == b.Name && a.Requests == b.Requests && a.Replies == b.Replies;
      });
  if (lines == lines_ && sameCommands) return;
  const bool resized = lines.size() != lines_.size() || commands.size() != commands_.size();
  lines_ = std::move(lines);
  commands_ = std::move(commands);
  if (resized) updateGeometry();
  update();
}

QString StatisticsPanel::Text() const {
  QStringList text;
  for (const auto& [name, value] : lines_) text << name + QStringLiteral(": ") + value;
  for (const CommandLine& c : commands_) {
    text << QStringLiteral("%1: %2 requests, %3 replies").arg(c.Name, c.Requests, c.Replies);
  }
  return text.join(QLatin1Char('\n'));
}

QSize StatisticsPanel::sizeHint() const {
  const int line = fontMetrics().height() + 3;
  // The two extra rows are the blank one and the headings between the lists: 9 lines and 4
  // commands make 15 rows.
  const int rows = static_cast<int>(lines_.size() + commands_.size()) + 2;
  return {nameWidth_ + valueWidth_, rows * line + kGap};
}

const QStaticText& StatisticsPanel::Laid(const QString& text, bool bold) {
  // The same text is laid out differently in bold, hence two caches. The returned reference holds
  // only until the next call, which may clear or grow the hash, so paintEvent draws each text at
  // once.
  QHash<QString, QStaticText>& cache = bold ? laidBold_ : laid_;
  auto found = cache.find(text);
  if (found != cache.end()) return *found;
  // Figures change all the time; old ones are not worth keeping in order.
  if (cache.size() > kMaxLaid) cache.clear();
  QStaticText laid(text);
  laid.setTextFormat(Qt::PlainText);
  QFont font = this->font();
  font.setBold(bold);
  laid.prepare(QTransform(), font);
  return *cache.insert(text, laid);
}

void StatisticsPanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // WA_OpaquePaintEvent means Qt erases nothing beforehand, so the exposed area must be filled
  // here or old figures would show through.
  painter.fillRect(event->rect(), palette().window());
  painter.setPen(palette().color(QPalette::WindowText));
  QFont bold = font();
  bold.setBold(true);
  const int line = fontMetrics().height() + 3;
  int y = 0;
  for (const auto& [name, value] : lines_) {
    painter.setFont(font());
    painter.drawStaticText(0, y, Laid(name, false));
    painter.setFont(bold);
    painter.drawStaticText(nameWidth_, y, Laid(value, true));
    y += line;
  }
  y += line;
  painter.setFont(bold);
  painter.drawStaticText(0, y, Laid(QStringLiteral("Command"), true));
  painter.drawStaticText(nameWidth_, y, Laid(QStringLiteral("Requests"), true));
  painter.drawStaticText(nameWidth_ + countWidth_, y, Laid(QStringLiteral("Replies"), true));
  y += line;
  painter.setFont(font());
  for (const CommandLine& c : commands_) {
    painter.drawStaticText(0, y, Laid(c.Name, false));
    painter.drawStaticText(nameWidth_, y, Laid(c.Requests, false));
    painter.drawStaticText(nameWidth_ + countWidth_, y, Laid(c.Replies, false));
    y += line;
  }
}

}  // namespace veltor
