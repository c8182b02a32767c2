/*
 * Builds the overview window and the per-unit panels on top of an Overview. The unit table is
 * shown through a filter, the alarm list directly, and a timer ages the units and refreshes the
 * open panels. A command goes from a panel, once confirmed, to the window's SendCommand; its
 * result comes back through the Overview's callback to the panel of the same unit. Layout and
 * choices are loaded from QSettings at construction and stored on close and on destruction.
 */
#include "overview/overview_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <memory>

#include "protocol/device_rules.h"

namespace veltor {
namespace {

// These keys name the stored settings; after renaming one, the operator's saved value is no longer
// found and the default applies.
const QString kGeometryKey = QStringLiteral("overview/geometry");
const QString kColumnsKey = QStringLiteral("overview/columns");
const QString kSplitterKey = QStringLiteral("overview/splitter");
const QString kShowKey = QStringLiteral("overview/show");
const QString kNotificationsKey = QStringLiteral("overview/notifications");

QTableView* MakeTable(QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  // The row height follows the font, so larger desktop fonts are not cut off.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
  view->horizontalHeader()->setHighlightSections(false);
  view->setWordWrap(false);
  return view;
}

// A missing value is shown as a dash, so it cannot be mistaken for a measured 0 A.
QString Value(const std::optional<std::int32_t>& v, const char* unit = " A") {
  return v ? QString::number(*v) + QLatin1String(unit) : QStringLiteral("-");
}

}  // namespace

// Keeps a reference to the Overview, which must outlive the panel, and a copy of the unit's key.
// Refresh comes last because it writes to the labels and buttons made before it.
UnitPanel::UnitPanel(Overview& overview, UnitKey unit, QWidget* parent)
    : QDialog(parent), overview_(overview), unit_(std::move(unit)) {
  setWindowTitle(QStringLiteral("Veltor \u2014 %1").arg(unit_.Text()));
  setObjectName(QStringLiteral("UnitPanel"));
  auto* layout = new QVBoxLayout(this);
  values_ = new QLabel(this);
  // Plain text, because a label would otherwise guess the format and could render a name or
  // location containing tags as markup.
  values_->setTextFormat(Qt::PlainText);
  layout->addWidget(values_);
  auto* commands = new QHBoxLayout;
  start_ = new QPushButton(QStringLiteral("Start starter"), this);
  stop_ = new QPushButton(QStringLiteral("Stop starter"), this);
  protection_ = new QSpinBox(this);
  // The range keeps the payload of "Set protection" within the device's limits, since the payload
  // is read from this box.
  protection_->setRange(kMinProtectionAmps, kMaxProtectionAmps);
  protection_->setSuffix(QStringLiteral(" A"));
  setProtection_ = new QPushButton(QStringLiteral("Set protection"), this);
  commands->addWidget(start_);
  commands->addWidget(stop_);
  commands->addStretch(1);
  commands->addWidget(protection_);
  commands->addWidget(setProtection_);
  layout->addLayout(commands);
  result_ = new QLabel(this);
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  layout->addWidget(result_);
  connect(start_, &QPushButton::clicked, this, [this] { Command(QStringLiteral("starter"), QStringLiteral("start"), QStringLiteral("start the starter of")); });
  connect(stop_, &QPushButton::clicked, this, [this] { Command(QStringLiteral("starter"), QStringLiteral("stop"), QStringLiteral("stop the starter of")); });
  connect(setProtection_, &QPushButton::clicked, this, [this] {
    const QString amps = QString::number(protection_->value());
    Command(QStringLiteral("protection"), amps, QStringLiteral("set the protection current to %1 A on").arg(amps));
  });
  // Kept in a member so that the question can be replaced; Command goes ahead without asking if it
  // is empty.
  Confirm = [this](const QString& question) {
    return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
  };
  Refresh();
}

// Looks the row up again on each call instead of keeping a pointer, as the table may change
// between two refreshes. Without a row the values are blank and the commands disabled.
void UnitPanel::Refresh() {
  const UnitRow* row = overview_.Units.Find(unit_);
  QStringList lines;
  if (row) {
    if (!row->Labels.Name.isEmpty()) lines << QStringLiteral("Name: %1").arg(row->Labels.Name);
    if (!row->Labels.Location.isEmpty()) lines << QStringLiteral("Location: %1").arg(row->Labels.Location);
    if (row->Last) {
      const RotationRecord& r = *row->Last;
      lines << QStringLiteral("Phase currents: %1, %2, %3").arg(Value(r.Phase[0]), Value(r.Phase[1]), Value(r.Phase[2]));
      lines << QStringLiteral("Protection current: %1").arg(Value(r.Protection));
      lines << QStringLiteral("Starter: %1").arg(r.Starter ? (*r.Starter != 0 ? "on" : "off") : "-");
      lines << QStringLiteral("Control: %1").arg(r.Mode ? (*r.Mode != 0 ? "remote" : "local") : "-");
      lines << QStringLiteral("Requests, replies, errors: %1, %2, %3")
                   .arg(r.Counters.Requests).arg(r.Counters.Replies).arg(r.Counters.Errors);
    }
    // The pointer's distance from the start of Rows() is the row number (the third element gives
    // 2). This holds only as long as Find returns a pointer into that same contiguous storage.
    // Asking the model for the text keeps the panel's wording equal to the table's.
    lines << QStringLiteral("Link: %1").arg(overview_.Units.data(
        overview_.Units.index(static_cast<int>(row - overview_.Units.Rows().data()), UnitTable::Link),
        Qt::DisplayRole).toString());
    lines << QStringLiteral("Age: %1").arg(overview_.Units.AgeText(*row));
  }
  values_->setText(lines.join(QLatin1Char('\n')));
  // Commands need a gateway that is online and accepts them, a known row, and a unit that is not
  // offline.
  const bool commands = overview_.TakesCommands(unit_.Bus) && row && !row->Offline();
  for (QWidget* w : {static_cast<QWidget*>(start_), static_cast<QWidget*>(stop_),
                     static_cast<QWidget*>(setProtection_), static_cast<QWidget*>(protection_)}) {
    w->setEnabled(commands);
  }
  // Only an empty label gets this notice, so the periodic refresh never wipes out the outcome of a
  // command.
  if (!overview_.TakesCommands(unit_.Bus) && result_->text().isEmpty()) {
    result_->setText(QStringLiteral("The gateway of %1 takes no commands.").arg(unit_.Bus));
  }
}

// `what` ends in a preposition because the unit's name follows it in the question, as in "Really
// stop the starter of ...?". `command` and `payload` are passed on to SendCommand unchanged.
void UnitPanel::Command(const QString& command, const QString& payload, const QString& what) {
  // Asked again here because the buttons follow the gateway's state only at the next refresh, so a
  // click can come after the gateway has gone.
  if (!overview_.TakesCommands(unit_.Bus)) return;
  if (Confirm && !Confirm(QStringLiteral("Really %1 %2?").arg(what, unit_.Text()))) return;
  // An unset SendCommand counts as not sent. True says only that the command was handed over;
  // whether it was carried out comes later through ShowResult, which overwrites this text.
  const bool sent = SendCommand && SendCommand(unit_, command, payload);
  result_->setText(sent ? QStringLiteral("Sent to the gateway; waiting for its result")
                        : QStringLiteral("Not sent: the broker is not connected"));
}

void UnitPanel::ShowResult(const QString& text) { result_->setText(QStringLiteral("The gateway says: %1").arg(text)); }

// Widgets and connections are made first and the saved settings applied after them, so that a
// restored choice takes effect through the same signals as a click.
OverviewWindow::OverviewWindow(Overview& overview, QWidget* parent)
    : QWidget(parent, Qt::Window), overview_(overview), filter_(overview.Units) {
  setWindowTitle(QStringLiteral("Veltor \u2014 Overview"));
  setObjectName(QStringLiteral("OverviewWindow"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("SourceStatus"));
  status_->setTextFormat(Qt::PlainText);
  // With the Ignored policy a long status text is clipped instead of forcing the window wider.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(status_, 1);
  show_ = new QComboBox(this);
  show_->addItems({QStringLiteral("All units"), QStringLiteral("Alarms only"), QStringLiteral("Offline only")});
  top->addWidget(show_);
  notifications_ = new QCheckBox(QStringLiteral("Desktop notifications"), this);
  top->addWidget(notifications_);
  layout->addLayout(top);

  splitter_ = new QSplitter(Qt::Vertical, this);
  units_ = MakeTable(splitter_);
  units_->setObjectName(QStringLiteral("Units"));
  // The view's row numbers are those of the filter, not of the unit table; Activated translates
  // them.
  units_->setModel(&filter_);
  units_->setSortingEnabled(true);
  units_->sortByColumn(UnitTable::Number, Qt::AscendingOrder);
  units_->horizontalHeader()->setSectionsMovable(true);
  units_->horizontalHeader()->setStretchLastSection(true);
  // Columns can be hidden from the header's own menu; what is hidden stays so.
  units_->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(units_->horizontalHeader(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    const int column = units_->horizontalHeader()->logicalIndexAt(pos);
    // logicalIndexAt gives -1 where no column lies under the pointer.
    if (column < 0) return;
    units_->horizontalHeader()->setSectionHidden(column, true);
  });
  splitter_->addWidget(units_);

  auto* alarmBox = new QWidget(splitter_);
  auto* alarmLayout = new QVBoxLayout(alarmBox);
  alarmLayout->setContentsMargins(0, 0, 0, 0);
  auto* alarmTop = new QHBoxLayout;
  alarmCount_ = new QLabel(alarmBox);
  alarmTop->addWidget(alarmCount_, 1);
  auto* ack = new QPushButton(QStringLiteral("Acknowledge"), alarmBox);
  auto* ackAll = new QPushButton(QStringLiteral("Acknowledge all"), alarmBox);
  alarmTop->addWidget(ack);
  alarmTop->addWidget(ackAll);
  alarmLayout->addLayout(alarmTop);
  alarms_ = MakeTable(alarmBox);
  alarms_->setObjectName(QStringLiteral("Alarms"));
  alarms_->setModel(&overview_.Alarms);
  alarms_->horizontalHeader()->setStretchLastSection(true);
  alarmLayout->addWidget(alarms_);
  splitter_->addWidget(alarmBox);
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);
  layout->addWidget(splitter_, 1);

  connect(ack, &QPushButton::clicked, this, [this] { AcknowledgeSelected(); });
  connect(ackAll, &QPushButton::clicked, this, [this] { overview_.AcknowledgeAll(); });
  connect(units_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { Activated(index); });
  connect(units_, &QTableView::activated, this, [this](const QModelIndex& index) { Activated(index); });
  // The cast relies on the box's entries standing in the order of UnitFilter::Show. The clamp
  // turns -1, which a combo box reports when it has no current entry, into the first choice.
  connect(show_, &QComboBox::currentIndexChanged, this,
          [this](int index) { filter_.SetShow(static_cast<UnitFilter::Show>(std::clamp(index, 0, 2))); });
  connect(notifications_, &QCheckBox::toggled, this, [this](bool on) { overview_.Notifier.SetEnabled(on); });
  // Recounts from the list on each change instead of keeping a running number. The direct call
  // after the connections covers alarms that were there before the window opened.
  auto counts = [this] {
    const int open = overview_.Alarms.Unacknowledged();
    alarmCount_->setText(open == 0 ? QStringLiteral("Alarms: none to acknowledge")
                                   : QStringLiteral("Alarms: %1 not acknowledged").arg(open));
  };
  connect(&overview_.Alarms, &QAbstractItemModel::rowsInserted, this, counts);
  connect(&overview_.Alarms, &QAbstractItemModel::rowsRemoved, this, counts);
  connect(&overview_.Alarms, &QAbstractItemModel::dataChanged, this, counts);
  counts();

  // Tell asks this before each notification: a window that is hidden, minimized or behind another
  // does not count as watched.
  overview_.Watching = [this] { return isVisible() && isActiveWindow() && !isMinimized(); };
  status_->setText(overview_.Status());
  overview_.OnStatus = [this](const QString& text) { status_->setText(text); };
  overview_.OnCommandResult = [this](const UnitKey& unit, const QString& text) {
    // A closed panel deletes itself and leaves a null QPointer in the list, so each entry is
    // tested before use.
    for (const QPointer<UnitPanel>& panel : panels_) {
      if (panel && panel->Unit() == unit) panel->ShowResult(text);
    }
  };

  QSettings settings;
  // With nothing saved the byte array is empty and restoreGeometry returns false, which leads to
  // the default size.
  if (!restoreGeometry(settings.value(kGeometryKey).toByteArray())) resize(1000, 560);
  if (!units_->horizontalHeader()->restoreState(settings.value(kColumnsKey).toByteArray())) {
    // Until the operator sizes them: the columns fit what the first units show.
    auto fit = std::make_shared<QMetaObject::Connection>();
    *fit = connect(&filter_, &QAbstractItemModel::rowsInserted, this, [this, fit] {
      // Put off to the next turn of the event loop, so that the view has also handled the new rows
      // before its columns are measured.
      QTimer::singleShot(0, this, [this] { units_->resizeColumnsToContents(); });
      // Fits once only, so later units do not undo widths set by the operator. The connection is
      // held through a shared pointer because the lambda is created before connect returns the
      // handle it must use.
      disconnect(*fit);
    });
    alarms_->resizeColumnsToContents();
  }
  splitter_->restoreState(settings.value(kSplitterKey).toByteArray());
  // Clamped because the settings file may hold a number outside the three choices.
  show_->setCurrentIndex(std::clamp(settings.value(kShowKey, 0).toInt(), 0, 2));
  notifications_->setChecked(settings.value(kNotificationsKey, true).toBool());
  // Needed besides the toggled signal: the box starts unchecked, so restoring a saved "off"
  // changes nothing and emits no signal, and the notifier would stay on.
  overview_.Notifier.SetEnabled(notifications_->isChecked());

  refresh_.setInterval(kRefreshMs);
  // The table is ticked before the panels, so that they read the rows after that step.
  connect(&refresh_, &QTimer::timeout, this, [this] {
    overview_.Units.Tick();
    for (const QPointer<UnitPanel>& panel : panels_) {
      if (panel) panel->Refresh();
    }
  });
  refresh_.start();
}

// The callbacks hold this window's pointer, and the Overview can go on receiving reports after the
// window is gone, so they are emptied first. The widgets still exist here, which Save needs.
OverviewWindow::~OverviewWindow() {
  overview_.OnStatus = nullptr;
  overview_.OnCommandResult = nullptr;
  overview_.Watching = nullptr;
  Save();
}

// Runs on close and again on destruction, since a window can be destroyed without being closed;
// the later call simply overwrites the values. The header's state includes column order, widths
// and hidden columns.
void OverviewWindow::Save() const {
  QSettings settings;
  settings.setValue(kGeometryKey, saveGeometry());
  settings.setValue(kColumnsKey, units_->horizontalHeader()->saveState());
  settings.setValue(kSplitterKey, splitter_->saveState());
  settings.setValue(kShowKey, show_->currentIndex());
  settings.setValue(kNotificationsKey, notifications_->isChecked());
}

void OverviewWindow::closeEvent(QCloseEvent* event) {
  Save();
  QWidget::closeEvent(event);
}

void OverviewWindow::AcknowledgeSelected() {
  const QModelIndexList rows = alarms_->selectionModel() ? alarms_->selectionModel()->selectedRows() : QModelIndexList{};
  QList<int> picked;
  for (const QModelIndex& index : rows) picked << index.row();
  // With no whole row selected, the row of the current cell is taken.
  if (picked.isEmpty() && alarms_->currentIndex().isValid()) picked << alarms_->currentIndex().row();
  // Highest row first: should acknowledging take a row out of the list, the rows still to come
  // keep their numbers. With 2 and 5 picked, removing 5 leaves 2 in place, while removing 2 first
  // would turn 5 into 4.
  std::sort(picked.begin(), picked.end(), std::greater<int>());
  for (const int row : picked) overview_.Acknowledge(row);
}

void OverviewWindow::Activated(const QModelIndex& index) {
  // Sorting and filtering make the shown row differ from the table's row, so Rows() may be indexed
  // only with the mapped one.
  const QModelIndex source = filter_.mapToSource(index);
  if (!source.isValid()) return;
  const UnitRow& row = overview_.Units.Rows()[static_cast<std::size_t>(source.row())];
  if (OnUnitActivated) OnUnitActivated(row.Key);
}

// Keeps at most one open panel per unit: an existing one is brought to the front, and a result
// therefore has a single place to appear.
UnitPanel* OverviewWindow::ShowPanel(const UnitKey& unit) {
  for (const QPointer<UnitPanel>& panel : panels_) {
    if (panel && panel->Unit() == unit) {
      panel->show();
      panel->raise();
      return panel;
    }
  }
  auto* panel = new UnitPanel(overview_, unit, this);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // Forwards through the window's own SendCommand at the moment of the click, so a handler set or
  // replaced after the panel was opened is the one used. Without a handler it returns false and
  // the panel shows "Not sent".
  panel->SendCommand = [this](const UnitKey& u, const QString& c, const QString& p) {
    return SendCommand && SendCommand(u, c, p);
  };
  // Drops the null entries left by closed panels, so the list does not grow with each reopening.
  panels_.removeAll(nullptr);
  panels_ << panel;
  panel->show();
  return panel;
}

}  // namespace veltor
