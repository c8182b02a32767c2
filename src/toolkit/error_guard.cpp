/*
 * Turns whatever a handler throws into one call of ShowError, reading what() as UTF-8.
 */
#include "toolkit/error_guard.h"

#include <exception>

#include "toolkit/operator_feedback.h"

namespace veltor {

QString ErrorBoxText(const QString& message) {
  // A final letter or digit gets the full stop; ")" sorts before "." and stays bare.
  if (!message.isEmpty() && message.back() > QChar('.')) return message + QChar('.');
  return message;
}

void RunGuarded(OperatorFeedback& feedback, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    feedback.ShowError(ErrorBoxText(QString::fromUtf8(error.what())));
  } catch (...) {
    feedback.ShowError(ErrorBoxText(QStringLiteral("Unknown error")));
  }
}

}  // namespace veltor
