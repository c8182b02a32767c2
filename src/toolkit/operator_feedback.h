#pragma once
// Beeps and modal boxes shown to the operator, behind one interface so tests can record them.

#include <QString>

class QWidget;

namespace veltor {

inline const QString kApplicationTitle = QStringLiteral("Veltor");

class OperatorFeedback {
 public:
  virtual ~OperatorFeedback() = default;
  virtual void ErrorBeep() = 0;    // a rejected operator action
  virtual void WarningBeep() = 0;  // an accepted command or a found number
  virtual void DefaultBeep() = 0;  // a key refused by a masked edit
  // Modal box: one text, an OK button, no icon, application title, centred on the screen.
  virtual void ShowMessage(const QString& text) = 0;
  // The default error handler's box: error icon, application title.
  virtual void ShowError(const QString& text) = 0;
};

// The real thing: QMessageBox (its own event loop keeps timers and port events running) and
// QApplication::beep().
class QtOperatorFeedback : public OperatorFeedback {
 public:
  explicit QtOperatorFeedback(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  void ErrorBeep() override;
  void WarningBeep() override;
  void DefaultBeep() override;
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;

 private:
  QWidget* owner_;
};

}  // namespace veltor
