// The console program: one window on the real serial port.

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

#include "console/console_menu.h"
#include "console/form.h"
#include "monitor/monitor_window.h"
#include "records/shift_records.h"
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
  QCommandLineOption monitorOption(QStringLiteral("monitor"), QStringLiteral("Open the line monitor at start-up."));
  parser.addOption(monitorOption);
  QCommandLineOption recordOption(QStringLiteral("record"),
                                  QStringLiteral("Record every poll rotation to the CSV file <file>."),
                                  QStringLiteral("file"));
  parser.addOption(recordOption);
  parser.process(app);

  veltor::QtComPort port(parser.values(portOption));
  veltor::QtOperatorFeedback feedback;
  veltor::TForm1 form(port, feedback);
  feedback.SetOwner(&form);
  // The journal runs from start-up; the recording when asked for.
  veltor::ShiftRecords records(form);
  if (parser.isSet(recordOption) && !records.StartRecording(parser.value(recordOption))) {
    std::fprintf(stderr, "veltor: %s\n", qPrintable(records.Recording().LastError()));
    return 1;
  }

  // Made on first use, gone before the window and its engine.
  std::unique_ptr<veltor::MonitorWindow> monitor;
  auto showMonitor = [&] {
    if (!monitor) {
      monitor = std::make_unique<veltor::MonitorWindow>(form.Engine);
      records.AddTabs(*monitor);
    }
    monitor->show();
    monitor->raise();
    monitor->activateWindow();
  };
  auto* menu = new veltor::ConsoleMenu(form);
  menu->AddItem(QStringLiteral("Line monitor…"), QKeySequence(QStringLiteral("Ctrl+L")), showMonitor);
  records.AddMenuItems(*menu);
  menu->SetAboutText(QStringLiteral("Operator console for the current-protection unit"));

  form.show();
  if (parser.isSet(monitorOption)) showMonitor();
  return app.exec();
}
