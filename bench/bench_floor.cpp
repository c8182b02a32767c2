// bench_floor: the least a survey can cost. A bare QSerialPort and a QTimer write the survey's
// eight poll requests of device 1 in turn, one every 220 ms, and read the replies up to each
// carriage return, with no window, no engine and no checks. bench_survey --compare runs it
// against the simulator and sets the console's and the engine's CPU against it.
//
//   bench_floor --port PATH [--seconds N] [--rate R] [--settle MS]

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/command_catalogue.h"
#include "support/process_stats.h"

int main(int argc, char** argv) {
  std::string portPath;
  long seconds = 60;
  int rate = 9600;
  int settleMs = 0;
  CLI::App cli{"The bare cost of a survey: QSerialPort and QTimer only"};
  cli.add_option("--port", portPath, "Serial line to survey")->required();
  cli.add_option("--seconds", seconds, "Length of the run")->check(CLI::Range(2L, 86400L));
  cli.add_option("--rate", rate, "Line rate")->check(CLI::IsMember({2400, 4800, 9600, 19200}));
  cli.add_option("--settle", settleMs, "Milliseconds to survey before measuring")->check(CLI::Range(0, 60000));
  CLI11_PARSE(cli, argc, argv);

  QCoreApplication app(argc, argv);
  QSerialPort serial(QString::fromStdString(portPath));
  serial.setBaudRate(rate);
  if (!serial.open(QIODevice::ReadWrite)) {
    std::fprintf(stderr, "bench_floor: cannot open %s: %s\n", portPath.c_str(), serial.errorString().toLocal8Bit().constData());
    return 1;
  }

  std::vector<std::string> frames;
  for (std::uint16_t code : veltor::kPollRotation) frames.push_back(veltor::BuildRequest("01", code).WireFrame);
  std::size_t next = 0;
  long requests = 0;
  long replies = 0;
  QByteArray pending;

  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.setInterval(220);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    serial.write(frames[next].data(), static_cast<qint64>(frames[next].size()));
    next = (next + 1) % frames.size();
    ++requests;
  });
  QObject::connect(&serial, &QSerialPort::readyRead, [&] {
    pending += serial.readAll();
    qsizetype end = 0;
    while ((end = pending.indexOf('\r')) >= 0) {
      ++replies;
      pending.remove(0, end + 1);
    }
  });

  poll.start();
  if (settleMs > 0) {
    QTimer::singleShot(settleMs, &app, &QCoreApplication::quit);
    app.exec();
  }
  const veltor::test::CpuTimes start = veltor::test::CpuUsed();
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
  const veltor::test::CpuTimes end = veltor::test::CpuUsed();
  const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
  std::printf("bench_floor: requests=%ld replies=%ld cpu_percent=%.4f wakeups_per_s=%.1f peak_mib=%.1f\n", requests,
              replies, 100.0 * (end.Total() - start.Total()) / wall, static_cast<double>(end.Sleeps - start.Sleeps) / wall,
              static_cast<double>(veltor::test::PeakResidentKiB()) / 1024.0);
  return 0;
}
