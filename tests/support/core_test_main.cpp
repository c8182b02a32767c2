// GoogleTest main for tests of widget-free parts: a QCoreApplication, no display.

#include <gtest/gtest.h>

#include "support/private_home.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  veltor::test::UsePrivateHome();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
