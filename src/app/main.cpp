// The console program: one window on the real serial port.

#include <QApplication>
#include <QCommandLineParser>

#include "console/form.h"
#include "serial/qt_com_port.h"
#include "toolkit/operator_feedback.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Operator console for the current-protection unit"));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringLiteral("port"),
                                QStringLiteral("Also list the serial port at <path> (repeatable)."),
                                QStringLiteral("path"));
  parser.addOption(portOption);
  parser.process(app);

  veltor::QtComPort port(parser.values(portOption));
  veltor::QtOperatorFeedback feedback;
  veltor::TForm1 form(port, feedback);
  feedback.SetOwner(&form);
  form.show();
  return app.exec();
}
