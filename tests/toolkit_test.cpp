// Timers, the default error handler, the Qt message boxes and the special controls.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "support/feedback_recorder.h"
#include "toolkit/error_guard.h"
#include "toolkit/errors.h"
#include "toolkit/operator_feedback.h"
#include "toolkit/timer.h"
#include "toolkit/widgets.h"

namespace veltor::test {
namespace {

// Runs the event loop until `done` holds or `limitMs` has passed; returns `done()`.
template <typename Condition>
bool PumpUntil(Condition done, int limitMs = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asked once more after the loop, so a condition met in the last round of events still counts
  // when the time is up.
  return done();
}

// Always runs for the full time, unlike PumpUntil. It serves to show that something does not
// happen, or to let part of an interval go by, and it may run slightly over.
void PumpFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// --- Timer ------------------------------------------------------------------------------------

TEST(Timer, IsCreatedDisabledAndTicksOnceEnabled) {
  Timer timer(nullptr, 30);
  int ticks = 0;
  QObject* sender = nullptr;
  timer.OnTimer = [&](QObject* s) {
    sender = s;
    ++ticks;
  };
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.RemainingTime(), -1);
  // More than two intervals of 30 ms, so a timer that was enabled from the start would have
  // ticked.
  PumpFor(80);
  EXPECT_EQ(ticks, 0);

  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks > 0; }));
  EXPECT_EQ(sender, &timer);
}

TEST(Timer, HandlerThatDisablesItsTimerGetsOneTick) {
  Timer timer(nullptr, 20);
  int ticks = 0;
  timer.OnTimer = [&](QObject*) {
    // The handler turns off the timer that is calling it; the 100 ms pumped later are five
    // intervals in which a second tick would show.
    timer.SetEnabled(false);
    ++ticks;
  };
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks > 0; }));
  PumpFor(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Enabled());
}

// Enabling a running timer must do nothing. After 150 of 1000 ms about 850 are left, and the limit
// of 860 leaves 10 ms to spare. The quick restart in the survey tests expects the same of Timer2.
TEST(Timer, EnablingAnEnabledTimerKeepsItsDueTime) {
  Timer timer(nullptr, 1000);
  int ticks = 0;
  timer.OnTimer = [&](QObject*) { ++ticks; };
  timer.SetEnabled(true);
  PumpFor(150);
  timer.SetEnabled(true);
  // Had it restarted, close to the whole second would be left.
  EXPECT_LE(timer.RemainingTime(), 860);
  EXPECT_TRUE(timer.Enabled());

  // Disabling and enabling again does restart it.
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  EXPECT_GE(timer.RemainingTime(), 900);
}

TEST(Timer, ReEnablingFromTheTickKeepsThePace) {
  // The one-shot use of the poll tick: disable, work, enable; meanwhile a second enable (as the
  // transmit step does) must not push the next tick back.
  Timer timer(nullptr, 150);
  QElapsedTimer clock;
  std::vector<qint64> at;
  timer.OnTimer = [&](QObject*) {
    timer.SetEnabled(false);
    at.push_back(clock.elapsed());
    // Off and then on does restart the countdown, so the next tick is due a full 150 ms from here.
    timer.SetEnabled(true);
  };
  clock.start();
  timer.SetEnabled(true);
  PumpFor(100);
  // Falls 100 ms into the first interval; a restart at this point would move the first tick from
  // 150 to about 250 ms.
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return at.size() >= 2; }));
  // Lower bounds only, 10 ms under the interval for timer tolerance: a busy machine may tick late,
  // but no tick may come well before its interval is over.
  EXPECT_GE(at[0], 140);
  EXPECT_GE(at[1] - at[0], 140);
}

// A new value restarts the countdown with the full new interval, which is why nearly 2000 ms are
// left although 150 had passed. The same value keeps the running countdown, and on a disabled
// timer the value is stored without starting it.
TEST(Timer, ChangingTheIntervalRestartsAnEnabledTimerOnly) {
  Timer timer(nullptr, 1000);
  timer.SetEnabled(true);
  PumpFor(150);
  timer.SetInterval(1000);  // same value: nothing changes
  EXPECT_LE(timer.RemainingTime(), 860);
  timer.SetInterval(2000);
  EXPECT_EQ(timer.Interval(), 2000);
  EXPECT_GE(timer.RemainingTime(), 1900);

  Timer idle(nullptr, 90);
  idle.SetInterval(250);
  EXPECT_FALSE(idle.Enabled());
  EXPECT_EQ(idle.Interval(), 250);
}

// --- Default error handler -------------------------------------------------------------------

TEST(ErrorGuard, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // The last character decides, compared with "." (0x2E). "!" (0x21), ")" (0x29) and "," (0x2C)
  // sort before it and get nothing; "/" (0x2F), digits, Latin letters and the Cyrillic one sort
  // after it and get a full stop. A final "." is equal and is not doubled, and an empty text has
  // no last character and stays empty.
  const Case cases[] = {
      {"Serial port write error", "Serial port write error."},
      {"'1 3' is not a valid integer value", "'1 3' is not a valid integer value."},
      {"Done.", "Done."},
      {"No connection !!!", "No connection !!!"},  // "!" sorts before "."
      {"value)", "value)"},
      {"a,", "a,"},
      {"path/", "path/."},  // "/" sorts after "."
      {"code 7", "code 7."},
      {"\xD0\x90", "\xD0\x90."},  // Cyrillic A
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
  }
}

TEST(ErrorGuard, ErrorInAHandlerShowsOneBoxAndTheNextEventIsHandled) {
  FeedbackRecorder feedback;
  QPushButton button;
  int changedBeforeError = 0;
  int handled = 0;
  bool fail = true;
  QObject::connect(&button, &QPushButton::clicked, [&] {
    // The guard sits inside the slot because an exception must not travel out through Qt's signal
    // delivery. It turns the throw into one error box, and click() returns normally.
    RunGuarded(feedback, [&] {
      ++changedBeforeError;
      if (fail) throw EConvertError("'x' is not a valid integer value");
      ++handled;
    });
  });

  button.click();
  // The thrown text has no full stop and the recorded one has, so the guard applies the
  // ErrorBoxText rule before it reports.
  EXPECT_EQ(feedback.Events, (std::vector<std::string>{"error:'x' is not a valid integer value."}));
  EXPECT_EQ(changedBeforeError, 1);  // what ran before the error stays done
  EXPECT_EQ(handled, 0);

  fail = false;
  button.click();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(feedback.Events.size(), 1u);
}

TEST(ErrorGuard, CatchesEveryKindOfException) {
  FeedbackRecorder feedback;
  RunGuarded(feedback, [] { throw std::out_of_range("index"); });
  // An int carries no text, unlike a standard exception with its what(), so a fixed message is
  // shown for it.
  RunGuarded(feedback, [] { throw 42; });
  EXPECT_EQ(feedback.Events, (std::vector<std::string>{"error:index.", "error:Unknown error."}));
}

TEST(ErrorGuard, TimerHandlerErrorDoesNotStopLaterTicks) {
  FeedbackRecorder feedback;
  Timer timer(nullptr, 10);
  int ticks = 0;
  timer.OnTimer = [&](QObject*) {
    RunGuarded(feedback, [&] {
      // The first tick throws before it reaches SetEnabled(false), so the timer is still on and
      // has to tick again; the second tick turns it off.
      if (++ticks == 1) throw EVeltorError("first tick failed");
      timer.SetEnabled(false);
    });
  };
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  EXPECT_EQ(feedback.Events, (std::vector<std::string>{"error:first tick failed."}));
}

// --- Qt message boxes ------------------------------------------------------------------------

struct SeenBox {
  // Stays false if no box turned up, and the other fields then hold their defaults, so the tests
  // assert this one first.
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool ok = false;
  Qt::WindowModality modality = Qt::NonModal;
  // The box's centre less the centre of its screen's usable area, in pixels; (0, 0) means exactly
  // centred.
  QPoint offCentre;
};

// Shows a box through `show`, reads it while it is open and closes it with its OK button once
// `closeWhen` holds (at the latest after three seconds).
template <typename Show>
SeenBox OpenAndClose(Show show, const std::function<bool()>& closeWhen = [] { return true; }) {
  SeenBox seen;
  // An open box runs its own event loop inside show(), so no code after that call runs until the
  // box closes. This timer fires within that loop, which is how the box can be read and closed
  // from the same thread.
  QTimer poll;
  poll.setInterval(10);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      // Leaves the box open and looks again at the next poll, 10 ms later. After three seconds it
      // is closed anyway, so a condition that stays false cannot hang the test.
      if (!closeWhen() && clock.elapsed() < 3000) return;
      // All of it is read before the click, since the box may be gone once it has closed.
      seen.seen = true;
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttons = static_cast<int>(box->buttons().size());
      seen.ok = box->button(QMessageBox::Ok) != nullptr;
      seen.modality = box->windowModality();
      // The frame geometry takes in the title bar and borders, so the whole window is measured and
      // not just its contents.
      seen.offCentre = box->frameGeometry().center() - box->screen()->availableGeometry().center();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        // Without an OK button the box must still close, or show() would not return; the missing
        // button then appears as a failed check instead of a hang.
        box->reject();
      }
      poll.stop();
      return;
    }
    if (clock.elapsed() > 3000) poll.stop();  // nothing to close: show() must have returned
  });
  poll.start();
  show();
  poll.stop();
  return seen;
}

TEST(QtOperatorFeedback, MessageBoxHasNoIconOneOkAndTheTitleCentred) {
  QtOperatorFeedback feedback;
  const SeenBox box = OpenAndClose([&] { feedback.ShowMessage(QStringLiteral("Port not selected")); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, QStringLiteral("Veltor"));
  EXPECT_EQ(box.text, QStringLiteral("Port not selected"));
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_TRUE(box.ok);
  EXPECT_EQ(box.modality, Qt::ApplicationModal);
  // The horizontal and vertical distances added together: one pixel each way is allowed, which
  // covers halving odd sizes.
  EXPECT_LE(box.offCentre.manhattanLength(), 2);
}

TEST(QtOperatorFeedback, ErrorBoxHasTheErrorIcon) {
  QWidget owner;
  // A small owner in the top left corner, with its centre near (50, 50): a box centred on it
  // instead of the screen would fail the last check.
  owner.setGeometry(0, 0, 100, 100);
  QtOperatorFeedback feedback(&owner);
  const SeenBox box = OpenAndClose([&] { feedback.ShowError(QStringLiteral("Serial port write error.")); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, QStringLiteral("Veltor"));
  EXPECT_EQ(box.text, QStringLiteral("Serial port write error."));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_LE(box.offCentre.manhattanLength(), 2);  // on the screen, not on its owner
}

// --- Key events ------------------------------------------------------------------------------

void Key(QWidget* w, int key, const QString& text = QString()) {
  // sendEvent delivers straight to the given widget before it returns, so the effect can be
  // checked at once and does not depend on which window the system has made active.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &release);
}

// Types `keys`: a character is typed as itself, ">" is the Right arrow, "<" Backspace.
void TypeKeys(QWidget* w, const char* keys) {
  for (const char* k = keys; *k != '\0'; ++k) {
    switch (*k) {
      case '>':
        Key(w, Qt::Key_Right);
        break;
      case '<':
        Key(w, Qt::Key_Backspace, QStringLiteral("\b"));
        break;
      default: {
        const QChar c = QChar::fromLatin1(*k);
        // Qt numbers letter keys by their capitals, so "a" becomes Key_A + 0; for the other ASCII
        // characters typed here the key code equals the character code, as 0x35 for "5". The typed
        // case survives in the text argument.
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
        Key(w, key, QString(c));
      }
    }
  }
}

// --- MaskEdit --------------------------------------------------------------------------------

TEST(MaskEdit, TypedDigitsGiveTheValueText) {
  struct Case {
    const char* keys;
    const char* shown;
    const char* value;
    int rejected;
  };
  // Empty positions before the last digit come back as blanks and those after it are dropped:
  // ">>5" shows "**5" and gives "  5", while "12*" gives "12". A refused key does not move the
  // caret, so in "1a2" the 2 lands in the second position. The Right arrow is the way to skip a
  // position and does not count as refused.
  const Case cases[] = {
      {"", "***", "", 0},
      {"12", "12*", "12", 0},
      {"007", "007", "007", 0},
      {"255", "255", "255", 0},
      {">>5", "**5", "  5", 0},
      {">4", "*4*", " 4", 0},
      {"1>3", "1*3", "1 3", 0},
      {"2559", "255", "255", 1},  // no fourth position
      {"1a2", "12*", "12", 1},
      {"1 2", "12*", "12", 1},
      {"1*2", "12*", "12", 1},    // the placeholder is not a digit either
      {"-+.x", "***", "", 4},
      {"12<", "1**", "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // With true the field has three digit positions; with false it takes any text, as
    // PlainEditTakesAnyText shows.
    MaskEdit edit(true);
    int rejected = 0;
    edit.OnRejectedKey = [&] { ++rejected; };
    TypeKeys(&edit, c.keys);
    EXPECT_EQ(edit.displayText(), QString::fromLatin1(c.shown));
    EXPECT_EQ(edit.ValueText(), QString::fromLatin1(c.value));
    EXPECT_EQ(rejected, c.rejected);
  }
}

// A real click, press and release, at `x` inside the field.
void ClickAt(QWidget* widget, int x) {
  const QPointF at(x, widget->height() / 2);
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  // The second button argument is the state after the event, so it is NoButton on release but
  // LeftButton on press.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

TEST(MaskEdit, AClickIntoAnEmptyFieldPutsTheCaretOnTheFirstPosition) {
  QWidget window;
  MaskEdit edit(true, &window);
  edit.setGeometry(0, 0, 33, 24);
  window.show();
  int rejected = 0;
  edit.OnRejectedKey = [&] { ++rejected; };

  // Near the right edge, where an ordinary line edit would put the caret at or near the end.
  // Digits typed there would find too few positions, so 001 would be cut short and keys refused.
  ClickAt(&edit, edit.width() - 2);
  EXPECT_EQ(edit.cursorPosition(), 0);
  TypeKeys(&edit, "001");
  EXPECT_EQ(edit.ValueText(), "001");
  EXPECT_EQ(rejected, 0);

  // A field with digits keeps the clicked position.
  edit.SetEditText("12");
  ClickAt(&edit, edit.width() - 2);
  EXPECT_GT(edit.cursorPosition(), 0);
}

TEST(MaskEdit, SetEditTextTakesBlanksOrPlaceholdersForEmptyPositions) {
  struct Case {
    const char* text;
    const char* shown;
    const char* value;
  };
  // A blank and a placeholder mean the same on the way in and follow the typed fields' rules on
  // the way out: " 4 " shows "*4*" and gives " 4". A fourth character is cut off, so "1234"
  // becomes "123".
  const Case cases[] = {
      {"", "***", ""},        {"123", "123", "123"}, {"12", "12*", "12"},     {"  5", "**5", "  5"},
      {"**5", "**5", "  5"},  {"1 3", "1*3", "1 3"}, {" 4 ", "*4*", " 4"},    {"1234", "123", "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MaskEdit edit(true);
    edit.SetEditText(QString::fromLatin1(c.text));
    EXPECT_EQ(edit.displayText(), QString::fromLatin1(c.shown));
    EXPECT_EQ(edit.ValueText(), QString::fromLatin1(c.value));
  }
  MaskEdit edit(true);
  edit.SetEditText(QStringLiteral("255"));
  edit.Clear();
  EXPECT_EQ(edit.ValueText(), QString());
  EXPECT_EQ(edit.displayText(), QStringLiteral("***"));
}

TEST(MaskEdit, PlainEditTakesAnyText) {
  MaskEdit edit(false);
  int rejected = 0;
  edit.OnRejectedKey = [&] { ++rejected; };
  // The point, the blank, the letter and the asterisk are all refused by the masked field; here
  // they are plain text, and no key may be reported as rejected.
  TypeKeys(&edit, "1.5 a*");
  EXPECT_EQ(edit.ValueText(), QStringLiteral("1.5 a*"));
  edit.SetEditText(QStringLiteral("  7"));
  EXPECT_EQ(edit.ValueText(), QStringLiteral("  7"));
  EXPECT_EQ(rejected, 0);
}

// --- StatusPanel -----------------------------------------------------------------------------

// The panel draws what a label with the same frame, indent and font draws, pixel for pixel:
// the status bar's look did not change when its panels stopped being labels.
TEST(StatusPanel, DrawsItsTextAsAFramedLabelDoes) {
  QFont font = QApplication::font();
  font.setPixelSize(11);
  // Gives both widgets the same font and size, so a difference between the pictures can come only
  // from how they draw. grab() renders a widget without its being shown.
  auto picture = [&](QWidget& w) {
    w.setFont(font);
    w.setFixedSize(140, 17);
    return w.grab().toImage();
  };
  QImage emptyPanel;
  // The empty text must stay first: its picture becomes the blank reference for the others. The
  // last text does not fit in 140 pixels, so clipping is compared as well.
  const char* texts[] = {"", "Requests", "1234567", "\u0424\u0430\u0437\u0430 A-12", "a text far longer than the panel is wide"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    StatusPanel panel;
    panel.SetText(QString::fromUtf8(text));
    QLabel label(QString::fromUtf8(text));
    // Frame and indent repeat what the panel draws for itself; a change of either in the panel
    // needs the same change here.
    label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label.setIndent(3);
    const QImage shown = picture(panel);
    EXPECT_EQ(panel.Text(), QString::fromUtf8(text));
    EXPECT_EQ(shown, picture(label));
    if (emptyPanel.isNull()) {
      emptyPanel = shown;
    } else {
      EXPECT_NE(shown, emptyPanel);  // the text is drawn at all
    }
  }
}

// --- ComboBox --------------------------------------------------------------------------------

const QStringList kRates{QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                         QStringLiteral("19200")};

// OnClick reports the operator's choices, so setting the items, the text or the index from code
// must leave the handler uncalled. One counter runs through all the calls and is checked at the
// end.
TEST(ComboBox, CodeChangesNeverFireOnClick) {
  ComboBox box;
  int clicks = 0;
  box.OnClick = [&](QObject*) { ++clicks; };
  box.SetItems(kRates);
  EXPECT_EQ(box.ItemIndex(), -1);
  box.SetText(QStringLiteral("9600"));
  EXPECT_EQ(box.Text(), QStringLiteral("9600"));
  EXPECT_EQ(box.ItemIndex(), -1);  // the text alone selects nothing
  box.SetItemIndex(3);
  EXPECT_EQ(box.ItemIndex(), 3);
  EXPECT_EQ(box.Text(), QStringLiteral("19200"));
  // Item 3 is selected at this point, so this shows that setting a text also drops an existing
  // selection.
  box.SetText(QStringLiteral("abc"));
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), QStringLiteral("abc"));
  box.SetItemIndex(1);
  // Index -1 clears the text along with the selection; item 1 is selected just before so that
  // there is something to clear.
  box.SetItemIndex(-1);
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), QString());
  box.SetItems({QStringLiteral("COM1")});
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);
}

TEST(ComboBox, OperatorPickAndArrowKeysFireOnClickWithTheNewSelection) {
  ComboBox box;
  box.SetItems(kRates);
  std::vector<int> seen;
  box.OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, &box);
    // The index is read inside the handler, which checks the order: the selection has to change
    // before OnClick is called.
    seen.push_back(box.ItemIndex());
  };
  box.showPopup();
  box.view()->setCurrentIndex(box.model()->index(2, 0));
  // The key goes to the list's view and not to the box, because the open list is what takes the
  // pick.
  Key(box.view(), Qt::Key_Return);  // the pick closes the list
  EXPECT_EQ(box.Text(), QStringLiteral("9600"));
  // With the list closed the arrows step through the items, from 2 down to 3 and back up to 2, and
  // each step fires once.
  Key(&box, Qt::Key_Down);
  Key(&box, Qt::Key_Up);
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 2}));
}

TEST(ComboBox, TypingTheStartOfAnItemSelectsAndCompletesIt) {
  ComboBox box;
  box.SetItems({QStringLiteral("COM1"), QStringLiteral("COM10"), QStringLiteral("ttyUSB0")});
  std::vector<int> seen;
  box.OnClick = [&](QObject*) { seen.push_back(box.ItemIndex()); };

  TypeKeys(&box, "t");
  EXPECT_EQ(box.Text(), QStringLiteral("ttyUSB0"));
  // The completed tail is left selected, so the next key replaces it instead of being added after
  // it.
  EXPECT_EQ(box.lineEdit()->selectedText(), QStringLiteral("tyUSB0"));  // the operator types on
  EXPECT_EQ(seen, (std::vector<int>{2}));

  // The t replaces the selected tail and makes "tt", the y then makes "tty", and both complete to
  // the item already selected.
  TypeKeys(&box, "ty");  // still the same item: no second click
  EXPECT_EQ(box.Text(), QStringLiteral("ttyUSB0"));
  EXPECT_EQ(seen, (std::vector<int>{2}));

  // Clears the selection too, so the next match counts as a new one.
  box.SetText(QString());
  // The c alone already selects COM1, the first match in the list, and the other three keys stay
  // on it: four keys, one click. The text takes the item's spelling, in capitals.
  TypeKeys(&box, "com1");  // ignoring case; "COM1" wins over "COM10"
  EXPECT_EQ(box.Text(), QStringLiteral("COM1"));
  EXPECT_EQ(box.ItemIndex(), 0);
  EXPECT_EQ(seen, (std::vector<int>{2, 0}));

  // COM1 is typed out in full with no tail left to replace, so the 0 is added to it and COM10 is
  // matched, which fires once more.
  TypeKeys(&box, "0");
  EXPECT_EQ(box.ItemIndex(), 1);
  TypeKeys(&box, "x");  // matches nothing: no selection, and no click for that
  EXPECT_EQ(box.Text(), QStringLiteral("COM10x"));
  EXPECT_EQ(box.ItemIndex(), -1);
  // The text is an item's full name again, yet the backspace fires nothing and the list of clicks
  // stays at three.
  TypeKeys(&box, "<");  // deleting never completes
  EXPECT_EQ(box.Text(), QStringLiteral("COM10"));
  EXPECT_EQ(seen, (std::vector<int>{2, 0, 1}));
}

}  // namespace
}  // namespace veltor::test
