#pragma once
// The default error handler: runs an event handler and shows an exception that leaves it in the
// error box, so no exception ever crosses the Qt event loop and the program goes on.

#include <QString>
#include <functional>

namespace veltor {

class OperatorFeedback;

// The error box text: the message, with "." appended when its last character sorts after ".".
QString ErrorBoxText(const QString& message);

// Runs `handler`; an exception leaving it ends it and is shown through `feedback`.
void RunGuarded(OperatorFeedback& feedback, const std::function<void()>& handler);

}  // namespace veltor
