#pragma once
// Controls whose behaviour the console relies on beyond what the plain Qt widgets give.

#include <QComboBox>
#include <QFrame>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

class QKeyEvent;
class QPaintEvent;

namespace veltor {

// Editable combo box. OnClick fires only when the operator changes the selected item: a pick
// from the list (QComboBox::activated), the arrow keys, or typing text whose beginning matches
// an item, which then selects that item and completes the text. It never fires when code sets
// or clears the selection or the text. A box whose pick does something heavy (opening a port)
// can take typed text as a pick only once the operator confirms it instead (SetPickOnTyping).
class ComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ComboBox(QWidget* parent = nullptr);

  // Index of the selected item, or -1 when none is selected or the typed text is no longer the
  // selected item's text.
  int ItemIndex() const;
  void SetItemIndex(int index);  // -1 also clears the text
  QString Text() const;
  // Sets the edit text; the selection is removed unless the text is the selected item's.
  void SetText(const QString& text);
  // Replaces the items; the text is kept, and the selected item stays selected if an item of
  // the same text is still there (else nothing is selected). `labels[i]`, when given and not
  // empty, is what the drop-down shows for item i; the box shows the item's text.
  void SetItems(const QStringList& items, const QStringList& labels = {});
  QString ItemLabel(int index) const;  // the drop-down's text for the item

  // False: typing still completes the text, but the item is selected, and OnClick fires, only
  // when the operator presses Enter or leaves the box with the text of an item; until then
  // ItemIndex() is -1 unless the text is the selected item's.
  void SetPickOnTyping(bool pick) { pickOnTyping_ = pick; }

  std::function<void(QObject* Sender)> OnClick;
  // Asked when the operator confirms (Enter) a text that is no item's: true adds the text as an
  // item and picks it (OnClick fires).
  std::function<bool(const QString& text)> TakesNewItem;
  // Raised just before the drop-down opens, so its items can be brought up to date.
  std::function<void()> OnDropDown;

  void showPopup() override;

 private:
  void CompleteTypedText();

  int indexBeforeTyping_ = -1;
  bool pickOnTyping_ = true;
};

// Three-digit masked edit ("999;0;*": each position takes one digit, "*" shows an empty one)
// or, with masked == false, a plain edit.
class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit MaskEdit(bool masked, QWidget* parent = nullptr);

  bool Masked() const { return masked_; }
  // Masked: the text without placeholders; empty positions before a digit become blanks and
  // trailing empty positions are dropped ("12", "  5", "1 3"). Plain: the text.
  QString ValueText() const;
  // Masked: one character per position, a blank or "*" for an empty one. Plain: the text.
  void SetEditText(const QString& text);
  void Clear();

  // A key refused by the mask (the window sounds the default beep).
  std::function<void()> OnRejectedKey;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Reject();
  void CaretToFirstPositionIfEmpty();

  bool masked_;
};

// One fixed-size status-bar panel: a sunken frame and one line of text, left-aligned and
// centred vertically three pixels inside the frame, as a label draws it. The text is laid out
// at its first paint after a change (never while hidden) and each later paint draws its glyphs
// as they stand, so a counter that changes
// several times a second repaints this panel alone and shapes its text once; the panel never
// asks the bar for a new layout.
class StatusPanel : public QFrame {
  Q_OBJECT

 public:
  explicit StatusPanel(QWidget* parent = nullptr);

  QString Text() const { return text_; }
  void SetText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LayOut();

  QString text_;
  QList<QGlyphRun> glyphs_;  // at the text's top left corner
  QRawFont raw_;             // the font's glyphs, for texts of digits only
  qreal lineHeight_ = 0;
  bool laidOut_ = false;
};

// Status bar with six fixed-width text panels in the button-face colour and the system font.
class StatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelCount = 6;
  StatusBar(const std::array<int, kPanelCount>& widths, QWidget* parent = nullptr);

  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);
  int PanelWidth(int panel) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::array<StatusPanel*, kPanelCount> panels_{};
};

// Group box with an etched frame whose top edge runs through the middle of the caption line,
// with or without a caption: a caption that comes and goes (a blinking alarm) does not move the
// frame, and every style draws it alike.
class GroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit GroupBox(const QString& title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Makes `label` size itself to its caption, now and whenever the caption changes: it keeps its
// top-left corner, is never smaller than its present size and grows as far as the text needs.
// A caption set while the parent is hidden is fitted when the parent is shown.
void AutoSizeLabel(QLabel* label);

}  // namespace veltor
