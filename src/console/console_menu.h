#pragma once
// The main window's context menu and keyboard shortcuts: how the extra windows and features are
// reached without moving a control of the window's fixed layout.

#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>

#include "toolkit/operator_feedback.h"

class QAction;
class QWidget;

namespace veltor {

class ConsoleMenu : public QObject {
 public:
  // Becomes a child of `window`, switches the window to a custom context menu and opens the
  // menu on a right click on its background (a child control with a menu of its own, such as
  // an edit field, keeps that menu).
  explicit ConsoleMenu(QWidget& window);
  ~ConsoleMenu() override;

  // Adds an item before "About Veltor". A non-empty `shortcut` works while the window is the
  // active window, menu open or not. An exception leaving `run` is shown in the error box and
  // the program goes on.
  QAction* AddItem(const QString& text, const QKeySequence& shortcut, std::function<void()> run);

  // The line under the name and version in the "About Veltor" box.
  void SetAboutText(const QString& text);
  // The box's text: the application's name, its version when one is set, the about line.
  QString AboutBoxText() const;

  QMenu& Menu() { return menu_; }
  QAction* AboutAction() const { return aboutAction_; }

 private:
  void ShowAbout();

  QWidget& window_;
  QMenu menu_;
  QAction* aboutAction_ = nullptr;
  QString aboutText_;
  QtOperatorFeedback feedback_;
};

}  // namespace veltor
