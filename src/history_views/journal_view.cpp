/*
 * Shows the journal as a table that grows and shrinks with it, and exports it to CSV. The model
 * keeps no copy: it reads entries from the journal whenever the table asks, and turns the
 * journal's four callbacks into Qt's begin and end row notifications. Each pair has to bracket the
 * actual change, or the table's idea of the rows no longer matches the journal.
 */
#include "history_views/journal_view.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "toolkit/file_dialogs.h"

namespace veltor {

// The callbacks are single slots, so a second model on the same journal would take them away from
// the first.
JournalModel::JournalModel(Journal& journal, QObject* parent) : QAbstractTableModel(parent), journal_(journal) {
  journal_.OnEntryAdding = [this] {
    // The entry is not in the journal yet, so its row is the present size: with 5 entries it
    // becomes row 5.
    const int row = static_cast<int>(journal_.Entries().size());
    beginInsertRows({}, row, row);
  };
  journal_.OnEntryAdded = [this](const JournalEntry&) { endInsertRows(); };
  // Entries leave from the front: a count of 3 removes rows 0 to 2. The count must be at least 1,
  // since 0 would give a last row of -1.
  journal_.OnEntriesDropping = [this](std::size_t count) { beginRemoveRows({}, 0, static_cast<int>(count) - 1); };
  journal_.OnEntriesDropped = [this] { endRemoveRows(); };
}

JournalModel::~JournalModel() {
  // The callbacks hold a pointer to this model, and the journal lives on after it.
  journal_.OnEntryAdding = nullptr;
  journal_.OnEntryAdded = nullptr;
  journal_.OnEntriesDropping = nullptr;
  journal_.OnEntriesDropped = nullptr;
}

int JournalModel::rowCount(const QModelIndex& parent) const {
  // Qt asks with a valid parent for the children of a cell; a table has none, so the answer is 0.
  return parent.isValid() ? 0 : static_cast<int>(journal_.Entries().size());
}

int JournalModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  // Other roles get an empty value, which leaves fonts, colours and alignment at the table's
  // defaults.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const JournalEntry& entry = journal_.Entries()[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0: return entry.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case 1: return QString::fromLatin1(JournalKindName(entry.Kind));
    case 2: return entry.Text;
    default: return {};
  }
}

// The column order here must match the one in data().
QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  switch (section) {
    case 0: return QStringLiteral("Time");
    case 1: return QStringLiteral("Kind");
    case 2: return QStringLiteral("Event");
    default: return {};
  }
}

JournalView::JournalView(Journal& journal, QWidget* parent) : QWidget(parent), journal_(journal) {
  // The model is a child of the view and is deleted with it. Its destructor still writes to the
  // journal, so the journal must outlive the view as well.
  model_ = new JournalModel(journal_, this);
  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  table_->horizontalHeader()->setStretchLastSection(true);
  // The widths are measured once from sample text, not from the rows, so they need no new pass as
  // entries arrive. The sample has the same shape as the time format in data(); change both
  // together.
  table_->setColumnWidth(0, table_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + 16);
  table_->setColumnWidth(1, table_->fontMetrics().horizontalAdvance(QStringLiteral("connection")) + 16);

  exportButton_ = new QPushButton(QStringLiteral("Export CSV…"), this);
  auto* place = new QLabel(journal_.Directory().isEmpty()
                               ? QStringLiteral("Kept for this run only")
                               : QStringLiteral("Kept in %1").arg(QDir::toNativeSeparators(journal_.Directory())),
                           this);
  // Lets the operator select and copy the folder path.
  place->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* controls = new QHBoxLayout;
  controls->addWidget(place, 1);
  controls->addWidget(exportButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(controls);
  layout->addWidget(table_, 1);

  connect(exportButton_, &QPushButton::clicked, this, [this] { ExportClicked(); });
  // Follow new entries while the operator is looking at the newest ones.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    QScrollBar* bar = table_->verticalScrollBar();
    if (bar->value() >= bar->maximum() - 2 * table_->verticalHeader()->defaultSectionSize()) table_->scrollToBottom();
  });
}

void JournalView::ExportClicked() {
  const QString path = AskSavePath(this, QStringLiteral("journal"), QStringLiteral("Export journal"),
                                   QStringLiteral("journal.csv"), QStringLiteral("CSV files (*.csv)"));
  // An empty path ends the export with nothing written and no message.
  if (path.isEmpty()) return;
  QString error;
  if (!journal_.ExportCsv(path, &error)) QMessageBox::warning(this, QStringLiteral("Export journal"), error);
}

}  // namespace veltor
