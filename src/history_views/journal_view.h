#pragma once
// The journal tab: this run's entries in a table, newest at the bottom, and an export to CSV.

#include <QAbstractTableModel>
#include <QWidget>

#include "history/journal.h"

class QPushButton;
class QTableView;

namespace veltor {

class JournalModel : public QAbstractTableModel {
 public:
  // Takes the journal's OnEntryAdded and OnEntriesDropped; the journal must outlive the model.
  explicit JournalModel(Journal& journal, QObject* parent = nullptr);
  ~JournalModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  Journal& journal_;
};

class JournalView : public QWidget {
 public:
  explicit JournalView(Journal& journal, QWidget* parent = nullptr);

  QTableView* Table() const { return table_; }
  JournalModel* Model() const { return model_; }

 private:
  void ExportClicked();

  Journal& journal_;
  JournalModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QPushButton* exportButton_ = nullptr;
};

}  // namespace veltor
