#pragma once
// Save dialogs that open where the operator last saved the same kind of file (a recording, an
// exported trend, ...), kept in the settings per kind; the documents folder the first time.

#include <QString>

class QWidget;

namespace veltor {

// Where the dialog for `kind` starts: `fileName` in its last folder.
QString SuggestedSavePath(const QString& kind, const QString& fileName);
// Keeps the folder of `chosenPath` for the next dialog of `kind`; an empty path keeps nothing.
void RememberSaveFolder(const QString& kind, const QString& chosenPath);
// The save dialog for `kind` (asking before it replaces a file), started at SuggestedSavePath
// and remembering the folder chosen. Empty when cancelled.
QString AskSavePath(QWidget* parent, const QString& kind, const QString& caption, const QString& fileName,
                    const QString& filter, QString* selectedFilter = nullptr);

}  // namespace veltor
