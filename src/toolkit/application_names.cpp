/*
 * Sets the names that a default-constructed QSettings and the standard paths build on, so call it
 * before either is used.
 */
#include "toolkit/application_names.h"

#include <QGuiApplication>

#include "toolkit/operator_feedback.h"

namespace veltor {

void SetApplicationNames() {
  QCoreApplication::setOrganizationName(kApplicationTitle);
  QCoreApplication::setOrganizationDomain(QStringLiteral("veltor.github.io"));
  QCoreApplication::setApplicationName(kApplicationTitle);
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.veltor.Veltor"));
}

}  // namespace veltor
