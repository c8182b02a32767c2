#pragma once
// Gives a test process settings and data folders of its own, so that tests running side by side
// (and the sanitizer pass beside the normal one) never read or write each other's window
// places, journals or recordings, nor the user's.

#include <QByteArray>
#include <QTemporaryDir>

namespace veltor::test {

inline void UsePrivateHome() {
  static QTemporaryDir home;
  if (!home.isValid()) return;
  const QByteArray root = home.path().toLocal8Bit();
  qputenv("XDG_CONFIG_HOME", root + "/config");
  qputenv("XDG_DATA_HOME", root + "/data");
  qputenv("XDG_CACHE_HOME", root + "/cache");
  qputenv("XDG_STATE_HOME", root + "/state");
}

}  // namespace veltor::test
