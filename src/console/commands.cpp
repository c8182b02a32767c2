#include "console/form.h"

namespace veltor {

void TForm1::Button2Click(QObject* /*Sender*/) {}

void TForm1::Button3Click(QObject* /*Sender*/) {}

void TForm1::Button5Click(QObject* /*Sender*/) {}

void TForm1::Button7Click(QObject* /*Sender*/) {}

void TForm1::ComboBox3Click(QObject* /*Sender*/) {}

void TForm1::Button8Click(QObject* /*Sender*/) {}

}  // namespace veltor
