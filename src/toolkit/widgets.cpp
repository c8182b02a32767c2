#include "toolkit/widgets.h"

#include <QHBoxLayout>

namespace veltor {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setCurrentIndex(-1);
  QObject::connect(this, &QComboBox::activated, this, [this](int) {
    if (OnClick) OnClick(this);
  });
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

void ComboBox::SetItems(const QStringList& items) {
  const QString text = currentText();
  clear();
  addItems(items);
  setCurrentIndex(-1);
  setEditText(text);
}

MaskEdit::MaskEdit(bool masked, QWidget* parent) : QLineEdit(parent), masked_(masked) {
  if (masked_) {
    setInputMask(QStringLiteral("000;*"));
    setMaxLength(3);
    QObject::connect(this, &QLineEdit::inputRejected, this, [this] {
      if (OnRejectedKey) OnRejectedKey();
    });
  }
}

QString MaskEdit::ValueText() const {
  if (!masked_) return text();
  QString value = displayText();
  value.replace(QChar('*'), QChar(' '));
  while (!value.isEmpty() && value.back() == QChar(' ')) value.chop(1);
  return value;
}

void MaskEdit::SetEditText(const QString& text) {
  if (!masked_) {
    setText(text);
    return;
  }
  QString positions = text.left(3);
  positions.replace(QChar('*'), QChar(' '));
  setText(positions);
}

void MaskEdit::Clear() { clear(); }

StatusBar::StatusBar(const std::array<int, kPanelCount>& widths, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(2);
  for (int i = 0; i < kPanelCount; ++i) {
    auto* panel = new QLabel(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedWidth(widths[static_cast<std::size_t>(i)]);
    panels_[static_cast<std::size_t>(i)] = panel;
    layout->addWidget(panel);
  }
  layout->addStretch(1);
}

QString StatusBar::PanelText(int panel) const { return panels_.at(static_cast<std::size_t>(panel))->text(); }

void StatusBar::SetPanelText(int panel, const QString& text) {
  panels_.at(static_cast<std::size_t>(panel))->setText(text);
}

int StatusBar::PanelWidth(int panel) const { return panels_.at(static_cast<std::size_t>(panel))->width(); }

}  // namespace veltor
