#include "console/form.h"

namespace veltor {

void TForm1::BComPort1RxChar(QObject* /*Sender*/, int /*Count*/) {}

}  // namespace veltor
