#include "console/form.h"

namespace veltor {

void TForm1::Button1Click(QObject* /*Sender*/) {}

}  // namespace veltor
