// GoogleTest main for tests of Qt Core code: timers and files need a QCoreApplication.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Veltor"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
