#include "console/console_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <utility>

#include "toolkit/error_guard.h"

namespace veltor {

ConsoleMenu::ConsoleMenu(QWidget& window) : QObject(&window), window_(window), feedback_(&window) {
  window_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&window_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_.popup(window_.mapToGlobal(pos)); });
  aboutAction_ = new QAction(QStringLiteral("About Veltor"), this);
  connect(aboutAction_, &QAction::triggered, this, [this] { ShowAbout(); });
  menu_.addAction(aboutAction_);
}

ConsoleMenu::~ConsoleMenu() = default;

QAction* ConsoleMenu::AddItem(const QString& text, const QKeySequence& shortcut,
                              std::function<void()> run) {
  auto* action = new QAction(text, this);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // Shortcuts of an action count only while it belongs to a visible widget: the menu is
    // hidden most of the time, the window is not.
    window_.addAction(action);
  }
  connect(action, &QAction::triggered, this,
          [this, run = std::move(run)] { RunGuarded(feedback_, run); });
  menu_.insertAction(aboutAction_, action);
  return action;
}

void ConsoleMenu::SetAboutText(const QString& text) { aboutText_ = text; }

QString ConsoleMenu::AboutBoxText() const {
  QString text = QCoreApplication::applicationName();
  if (text.isEmpty()) text = kApplicationTitle;
  const QString version = QCoreApplication::applicationVersion();
  if (!version.isEmpty()) text += QLatin1Char(' ') + version;
  if (!aboutText_.isEmpty()) text += QLatin1Char('\n') + aboutText_;
  return text;
}

void ConsoleMenu::ShowAbout() {
  // Window-modal and not blocking: the survey's timers and port events go on while it is open.
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Veltor"),
                              AboutBoxText(), QMessageBox::Ok, &window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("AboutBox"));
  box->open();
}

}  // namespace veltor
