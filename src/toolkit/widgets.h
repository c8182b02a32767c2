#pragma once
// Controls whose behaviour the console relies on beyond what the plain Qt widgets give.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace veltor {

// Editable combo box. OnClick fires only when the operator picks an item (QComboBox::activated),
// never when code sets or clears the selection or the text.
class ComboBox : public QComboBox {
 public:
  explicit ComboBox(QWidget* parent = nullptr);

  // Index of the selected item, or -1 when none is selected or the typed text is no longer the
  // selected item's text.
  int ItemIndex() const;
  void SetItemIndex(int index);
  QString Text() const;
  // Sets the edit text; the selection is removed unless the text is the selected item's.
  void SetText(const QString& text);
  void SetItems(const QStringList& items);  // replaces the items, nothing selected

  std::function<void(QObject* Sender)> OnClick;
};

// Three-digit masked edit ("999;0;*") or, with masked == false, a plain edit.
class MaskEdit : public QLineEdit {
 public:
  explicit MaskEdit(bool masked, QWidget* parent = nullptr);

  bool Masked() const { return masked_; }
  // Masked: the text without placeholders; empty positions before a digit become blanks and
  // trailing empty positions are dropped. Plain: the text.
  QString ValueText() const;
  // Masked: one character per position, a blank or "*" for an empty one. Plain: the text.
  void SetEditText(const QString& text);
  void Clear();

  // A key refused by the mask (the window sounds the default beep).
  std::function<void()> OnRejectedKey;

 private:
  bool masked_;
};

// Status bar with six fixed-width text panels, docked along the bottom of its parent.
class StatusBar : public QWidget {
 public:
  static constexpr int kPanelCount = 6;
  StatusBar(const std::array<int, kPanelCount>& widths, QWidget* parent = nullptr);

  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);
  int PanelWidth(int panel) const;

 private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace veltor
