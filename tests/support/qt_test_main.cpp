// GoogleTest main for tests that need a QApplication (offscreen unless told otherwise).

#include <gtest/gtest.h>

#include "support/private_home.h"

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  veltor::test::UsePrivateHome();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
