#include "console/form.h"

namespace veltor {

void TForm1::FillPortList() {}

void TForm1::ComboBox1Click(QObject* /*Sender*/) {}

bool TForm1::OpenPort() { return false; }

void TForm1::ComboBox2Click(QObject* /*Sender*/) {}

void TForm1::FormClose(QObject* /*Sender*/, CloseAction& /*Action*/) {}

bool TForm1::ClosePort() { return true; }

}  // namespace veltor
