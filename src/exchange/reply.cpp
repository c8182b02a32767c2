#include "console/form.h"

namespace veltor {

void TForm1::ProcessReply(const std::string& /*payload*/) {}

void TForm1::ShowPhaseCurrent(int /*phase*/) {}

void TForm1::ShowStarterState() {}

void TForm1::ShowControlMode() {}

void TForm1::ShowAsymmetry() {}

void TForm1::ShowOvercurrent() {}

void TForm1::ShowProtectionCurrent() {}

void TForm1::Timer3Timer(QObject* /*Sender*/) {}

}  // namespace veltor
