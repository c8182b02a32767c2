#include "console/form.h"

namespace veltor {

void TForm1::Button6Click(QObject* /*Sender*/) {}

void TForm1::Timer4Timer(QObject* /*Sender*/) {}

void TForm1::ShowFoundNumber() {}

}  // namespace veltor
