#include "console/form.h"

namespace veltor {

void TForm1::Timer2Timer(QObject* /*Sender*/) {}

void TForm1::SendPoll() {}

void TForm1::TransmitNext() {}

void TForm1::ShowCounters() {}

}  // namespace veltor
