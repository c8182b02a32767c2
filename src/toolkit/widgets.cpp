#include "toolkit/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <qdrawutil.h>
#include <algorithm>

namespace veltor {

namespace {

// True for a key that would insert text (not a control character such as Backspace or Tab).
bool InsertsText(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.front().isPrint();
}

// The line edit of ComboBox: reports each typed character before and after the edit takes it.
class TypingLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void()> BeforeTyping;
  std::function<void()> AfterTyping;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool typing = InsertsText(event);
    if (typing && BeforeTyping) BeforeTyping();
    QLineEdit::keyPressEvent(event);
    if (typing && AfterTyping) AfterTyping();
  }
};

// The role holding an item's drop-down label.
constexpr int kLabelRole = Qt::UserRole + 1;

// Draws and sizes each drop-down row by its label when it has one.
class LabelDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString label = index.data(kLabelRole).toString();
    if (!label.isEmpty()) option->text = label;
  }
};

}  // namespace

// --- ComboBox -------------------------------------------------------------------------------

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  auto* edit = new TypingLineEdit(this);
  setLineEdit(edit);
  // Completion is ours (CompleteTypedText): Qt's completer neither selects the item nor tells.
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  setCurrentIndex(-1);
  setItemDelegate(new LabelDelegate(this));
  edit->BeforeTyping = [this] { indexBeforeTyping_ = ItemIndex(); };
  edit->AfterTyping = [this] { CompleteTypedText(); };
  QObject::connect(this, &QComboBox::activated, this, [this](int) {
    if (OnClick) OnClick(this);
  });
  // After QComboBox's own handling, which picks an item of the same text.
  QObject::connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
    const QString text = edit->text();
    if (text.isEmpty() || ItemIndex() >= 0 || findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) return;
    if (!TakesNewItem || !TakesNewItem(text)) return;
    addItem(text);
    setCurrentIndex(count() - 1);
    if (OnClick) OnClick(this);
  });
}

void ComboBox::CompleteTypedText() {
  QLineEdit* edit = lineEdit();
  const QString typed = edit->text();
  if (typed.isEmpty() || edit->hasSelectedText() || edit->cursorPosition() != typed.size()) return;
  const int index = findText(typed, Qt::MatchStartsWith);  // ignoring case
  if (index < 0) return;
  // Without picking on typing the item is only completed: Enter or leaving the box picks it
  // (QComboBox's own rule for an edited text that is an item's).
  if (pickOnTyping_ && index != currentIndex()) setCurrentIndex(index);
  const QString item = itemText(index);
  edit->setText(item);
  edit->setSelection(static_cast<int>(typed.size()), static_cast<int>(item.size() - typed.size()));
  if (pickOnTyping_ && index != indexBeforeTyping_ && OnClick) OnClick(this);
}

int ComboBox::ItemIndex() const {
  const int index = currentIndex();
  if (index < 0) return -1;
  return itemText(index) == currentText() ? index : -1;
}

void ComboBox::SetItemIndex(int index) {
  setCurrentIndex(index);
  if (index < 0) setEditText(QString());
}

QString ComboBox::Text() const { return currentText(); }

void ComboBox::SetText(const QString& text) {
  if (currentIndex() >= 0 && itemText(currentIndex()) != text) setCurrentIndex(-1);
  setEditText(text);
}

void ComboBox::SetItems(const QStringList& items, const QStringList& labels) {
  const QString text = currentText();
  const bool picked = ItemIndex() >= 0;
  clear();
  addItems(items);
  int widest = 0;
  for (int i = 0; i < items.size(); ++i) {
    const QString label = i < labels.size() && !labels[i].isEmpty() ? labels[i] : items[i];
    if (label != items[i]) setItemData(i, label, kLabelRole);
    widest = std::max(widest, view()->fontMetrics().horizontalAdvance(label));
  }
  // Adding to an empty box selects its first item; only the operator's pick may stay.
  const int kept = picked ? static_cast<int>(items.indexOf(text)) : -1;
  setCurrentIndex(kept);
  setEditText(text);
  // The drop-down list may be wider than the box, so long names (a device path) show whole.
  view()->setTextElideMode(Qt::ElideNone);
  view()->setMinimumWidth(widest + 2 * view()->frameWidth() + 24);
}

QString ComboBox::ItemLabel(int index) const {
  const QString label = itemData(index, kLabelRole).toString();
  return label.isEmpty() ? itemText(index) : label;
}

void ComboBox::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

// --- MaskEdit -------------------------------------------------------------------------------

namespace {
constexpr int kMaskPositions = 3;
const QChar kEmptyPosition('*');
}  // namespace

MaskEdit::MaskEdit(bool masked, QWidget* parent) : QLineEdit(parent), masked_(masked) {
  if (!masked_) return;
  // "0" is an optional digit in Qt's input masks; "*" is shown for an empty position.
  setInputMask(QStringLiteral("000;*"));
  setMaxLength(kMaskPositions);
  // Qt refuses the key itself (letters, blanks, a digit with no position left) and says so here.
  QObject::connect(this, &QLineEdit::inputRejected, this, [this] { Reject(); });
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  // Qt would take the placeholder character as "empty this position"; only digits are typed.
  if (masked_ && InsertsText(event)) {
    const QChar c = event->text().front();
    if (c < QChar('0') || c > QChar('9')) {
      event->accept();
      Reject();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

// A click into a field whose positions are all empty puts the caret on the first position, where
// typing starts; at the end every digit would be refused. A field with digits keeps the
// clicked position.
void MaskEdit::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  CaretToFirstPositionIfEmpty();
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  CaretToFirstPositionIfEmpty();
}

void MaskEdit::CaretToFirstPositionIfEmpty() {
  if (masked_ && ValueText().trimmed().isEmpty() && !hasSelectedText()) setCursorPosition(0);
}

void MaskEdit::Reject() {
  if (OnRejectedKey) OnRejectedKey();
}

QString MaskEdit::ValueText() const {
  if (!masked_) return text();
  QString value = displayText();
  value.replace(kEmptyPosition, QChar(' '));
  while (!value.isEmpty() && value.back() == QChar(' ')) value.chop(1);
  return value;
}

void MaskEdit::SetEditText(const QString& text) {
  if (!masked_) {
    setText(text);
    return;
  }
  // Qt's masked setText skips a blank instead of leaving its position empty; the placeholder
  // keeps the position.
  QString positions = text.left(kMaskPositions);
  positions.replace(QChar(' '), kEmptyPosition);
  setText(positions);
}

void MaskEdit::Clear() { clear(); }

// --- StatusBar ------------------------------------------------------------------------------

namespace {
constexpr int kStatusFontMaxPixels = 12;  // keeps a line of text inside the 19-pixel bar
constexpr int kPanelTop = 2;              // the panels sit this far below the bar's top edge
constexpr int kPanelIndent = 3;           // a panel's text starts this far inside its frame
}

StatusPanel::StatusPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPanel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  laidOut_ = false;
  update(contentsRect());
}

namespace {

bool AllDigits(const QString& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

void StatusPanel::LayOut() {
  laidOut_ = true;
  glyphs_.clear();
  if (!raw_.isValid()) {
    // The font's own glyphs for digits, and the height of its line as a layout gives it.
    raw_ = QRawFont::fromFont(font());
    QTextLayout digit(QStringLiteral("0"), font());
    digit.beginLayout();
    const QTextLine line = digit.createLine();
    digit.endLayout();
    lineHeight_ = line.isValid() ? line.height() : 0;
  }
  if (raw_.isValid() && AllDigits(text_)) {
    // A counter: digits in a row need no shaping, only each digit's glyph and advance.
    const QList<quint32> indexes = raw_.glyphIndexesForString(text_);
    if (!indexes.isEmpty() && !indexes.contains(0)) {
      const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes);
      QList<QPointF> positions;
      positions.reserve(indexes.size());
      QPointF pen(0, raw_.ascent());
      for (const QPointF& advance : advances) {
        positions.append(pen);
        pen += advance;
      }
      QGlyphRun run;
      run.setRawFont(raw_);
      run.setGlyphIndexes(indexes);
      run.setPositions(positions);
      glyphs_.append(run);
      return;
    }
  }
  QTextLayout layout(text_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (line.isValid()) glyphs_ = layout.glyphRuns();
}

void StatusPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    raw_ = QRawFont();
    laidOut_ = false;
  }
}

void StatusPanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // A new text repaints the inside alone: the frame is drawn when it is part of the repaint.
  if (!contentsRect().contains(event->rect())) drawFrame(&painter);
  if (!laidOut_) LayOut();
  if (glyphs_.isEmpty()) return;
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect text = contentsRect().adjusted(kPanelIndent, 0, 0, 0);
  painter.setClipRect(text);
  const QPointF origin(text.left(), text.top() + (text.height() - lineHeight_) / 2);
  for (const QGlyphRun& run : glyphs_) painter.drawGlyphRun(origin, run);
}

StatusBar::StatusBar(const std::array<int, kPanelCount>& widths, QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  setPalette(palette);

  // The system font, set property by property so that none is inherited from the window.
  const QFont system = QApplication::font();
  QFont font;
  font.setFamilies(system.families().isEmpty() ? QStringList{system.family()} : system.families());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::min(QFontInfo(system).pixelSize(), kStatusFontMaxPixels));
  font.setBold(false);
  setFont(font);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, kPanelTop, 0, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    auto* panel = new StatusPanel(this);
    panel->setFixedWidth(widths[i]);
    // Opaque, so a new value repaints the panel alone and not the bar under it.
    panel->setAutoFillBackground(true);
    panels_[i] = panel;
    layout->addWidget(panel);
  }
  layout->addStretch(1);
}

// Panels of a fixed size: a new counter value then repaints its panel only, without laying
// out the bar again.
void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (StatusPanel* panel : panels_) panel->setFixedHeight(std::max(0, height() - kPanelTop));
}

QString StatusBar::PanelText(int panel) const { return panels_.at(static_cast<std::size_t>(panel))->Text(); }

void StatusBar::SetPanelText(int panel, const QString& text) {
  panels_.at(static_cast<std::size_t>(panel))->SetText(text);
}

int StatusBar::PanelWidth(int panel) const { return panels_.at(static_cast<std::size_t>(panel))->width(); }

// --- GroupBox -------------------------------------------------------------------------------

namespace {
constexpr int kCaptionLeft = 8;
constexpr int kCaptionPadding = 2;
}  // namespace

GroupBox::GroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void GroupBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QRect frame = rect().adjusted(0, metrics.height() / 2, 0, 0);
  qDrawShadeRect(&painter, frame, palette(), /*sunken=*/true, /*lineWidth=*/1, /*midLineWidth=*/0);
  if (title().isEmpty()) return;
  const QRect caption(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionPadding, metrics.height());
  painter.fillRect(caption, palette().color(QPalette::Window));
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
}

// --- AutoSizeLabel --------------------------------------------------------------------------

namespace {

// Lives as a child of its label. A caption change makes the label ask its parent for a new
// layout (only while the parent is visible), and showing the parent covers changes made while it
// was hidden; both reach the parent, so this watches the parent.
class LabelSizer : public QObject {
 public:
  explicit LabelSizer(QLabel* label) : QObject(label), label_(label), leastSize_(label->size()) {
    if (QWidget* parent = label->parentWidget()) parent->installEventFilter(this);
    Fit();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) Fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fit() {
    const QSize wanted = label_->sizeHint().expandedTo(leastSize_);
    if (label_->size() != wanted) label_->resize(wanted);
  }

  QLabel* label_;
  QSize leastSize_;
};

}  // namespace

void AutoSizeLabel(QLabel* label) { new LabelSizer(label); }

}  // namespace veltor
