/*
 * Keeps one folder per kind of file in the settings. AskSavePath starts the dialog from the stored
 * folder and stores the folder of the path that comes back.
 */
#include "toolkit/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace veltor {

namespace {

QString Key(const QString& kind) { return QStringLiteral("folders/") + kind; }

}  // namespace

QString SuggestedSavePath(const QString& kind, const QString& fileName) {
  QString folder = QSettings().value(Key(kind)).toString();
  // A stored folder may have been deleted or unmounted since, so it is used only while it still
  // exists.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  }
  return QDir(folder).filePath(fileName);
}

void RememberSaveFolder(const QString& kind, const QString& chosenPath) {
  // A cancelled dialog gives an empty path, which must not overwrite the stored folder.
  if (chosenPath.isEmpty()) return;
  QSettings().setValue(Key(kind), QFileInfo(chosenPath).absolutePath());
}

QString AskSavePath(QWidget* parent, const QString& kind, const QString& caption, const QString& fileName,
                    const QString& filter, QString* selectedFilter) {
  const QString path =
      QFileDialog::getSaveFileName(parent, caption, SuggestedSavePath(kind, fileName), filter, selectedFilter);
  RememberSaveFolder(kind, path);
  return path;
}

}  // namespace veltor
