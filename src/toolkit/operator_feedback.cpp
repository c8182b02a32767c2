#include "toolkit/operator_feedback.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

namespace veltor {

namespace {

// QMessageBox fixes its final size while it is being shown, so it is centred on the screen
// from its show event, before the window is mapped.
class CentredMessageBox : public QMessageBox {
 public:
  CentredMessageBox(QMessageBox::Icon icon, const QString& text, QWidget* owner)
      : QMessageBox(icon, kApplicationTitle, text, QMessageBox::Ok, owner) {
    setWindowModality(Qt::ApplicationModal);
    setDefaultButton(QMessageBox::Ok);
    setEscapeButton(QMessageBox::Ok);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
  }
};

// exec() runs a nested event loop, so timers and port events go on being handled meanwhile.
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
  CentredMessageBox box(icon, text, owner);
  box.exec();
}

}  // namespace

void QtOperatorFeedback::ErrorBeep() { QApplication::beep(); }
void QtOperatorFeedback::WarningBeep() { QApplication::beep(); }
void QtOperatorFeedback::DefaultBeep() { QApplication::beep(); }

void QtOperatorFeedback::ShowMessage(const QString& text) { ShowBox(owner_, QMessageBox::NoIcon, text); }

void QtOperatorFeedback::ShowError(const QString& text) { ShowBox(owner_, QMessageBox::Critical, text); }

}  // namespace veltor
