#include "toolkit/operator_feedback.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace veltor {

namespace {
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, kApplicationTitle, text, QMessageBox::Ok, owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
  }
  box.exec();
}
}  // namespace

void QtOperatorFeedback::ErrorBeep() { QApplication::beep(); }
void QtOperatorFeedback::WarningBeep() { QApplication::beep(); }
void QtOperatorFeedback::DefaultBeep() { QApplication::beep(); }

void QtOperatorFeedback::ShowMessage(const QString& text) {
  ShowBox(owner_, QMessageBox::NoIcon, text);
}

void QtOperatorFeedback::ShowError(const QString& text) {
  ShowBox(owner_, QMessageBox::Critical, text);
}

}  // namespace veltor
