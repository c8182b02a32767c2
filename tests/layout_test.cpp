// The window as laid out: every control checked against the live widget tree.

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <QSet>
#include <QStyleOptionComboBox>
#include <functional>
#include <utility>
#include <vector>

#include "support/form_fixture.h"

namespace veltor::test {
namespace {

// Compares the live form with one table of expected values, then checks behaviour that a table
// cannot hold. A Row pairs a function that fetches its control from the running test's form with
// the kind, parent, geometry, caption, font and colour expected of it. EveryControlAsLaidOut walks
// the rows and turns each into comparable values with HasKind, ShownText, TextRole and Expected.
// CaptionsFitTheirControls walks the same rows but measures text with the fonts in use. The
// remaining tests reach into `form` directly for the window, timers, tab order, repainting, radio
// buttons and key handling.
enum class Kind { kLabel, kPanel, kButton, kComboBox, kMaskEdit, kEdit, kGroupBox, kCheckBox, kRadioButton };
enum class Colour { kSystem, kRed, kBlack };

// Passes only for T itself, not for a class derived from it: qobject_cast alone would accept a
// subclass, so the meta-objects are compared as well. The cast comes first and yields null for a
// null pointer, so `o` is not dereferenced in that case.
template <typename T>
bool IsExactly(QObject* o) {
  return qobject_cast<T*>(o) != nullptr && o->metaObject() == &T::staticMetaObject;
}

// The exact match matters because the classes overlap. QLabel derives from QFrame, so a looser
// test would let a label pass as a kPanel, and a MaskEdit pass as a kEdit.
bool HasKind(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::kLabel: return IsExactly<QLabel>(w);
    case Kind::kPanel: return IsExactly<QFrame>(w);
    case Kind::kButton: return IsExactly<QPushButton>(w);
    case Kind::kComboBox: return IsExactly<ComboBox>(w);
    case Kind::kMaskEdit: return IsExactly<MaskEdit>(w);
    case Kind::kEdit: return IsExactly<QLineEdit>(w);
    case Kind::kGroupBox: return IsExactly<GroupBox>(w);
    case Kind::kCheckBox: return IsExactly<QCheckBox>(w);
    case Kind::kRadioButton: return IsExactly<QRadioButton>(w);
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new Kind is left out.
  return false;
}

// The palette role a control draws its text with.
QPalette::ColorRole TextRole(Kind kind) {
  switch (kind) {
    case Kind::kButton: return QPalette::ButtonText;
    case Kind::kComboBox:
    case Kind::kMaskEdit:
    case Kind::kEdit: return QPalette::Text;
    // Labels, panels, group boxes, check boxes and radio buttons end here.
    default: return QPalette::WindowText;
  }
}

// The role matters only for kSystem, which has no fixed value and is looked up in the application
// palette, so the expectation follows the desktop theme. Red and black are the same for every
// role.
QColor Expected(Colour colour, QPalette::ColorRole role) {
  switch (colour) {
    case Colour::kRed: return QColor(255, 0, 0);
    case Colour::kBlack: return QColor(0, 0, 0);
    case Colour::kSystem: break;
  }
  return QApplication::palette().color(role);
}

// The order of the casts counts: a MaskEdit is also a QLineEdit, so it has to be tried first or
// ValueText() would never be asked. A panel matches none of them and yields a null string, which
// compares equal to the empty text in its row.
QString ShownText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  if (auto* mask = qobject_cast<MaskEdit*>(w)) return mask->ValueText();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* combo = qobject_cast<ComboBox*>(w)) return combo->Text();
  return QString();
}

struct Row {
  const char* name;
  // A function rather than a widget pointer, because the table is built once and kept while the
  // form belongs to the running test. The lambdas capture nothing, so they convert to this plain
  // pointer type.
  QWidget* (*control)(TForm1&);
  Kind kind;
  const char* parent;
  // In the parent's coordinates, as QWidget::geometry() reports it for a child. Button2 at (32,
  // 56) inside GroupBox3 at (16, 272) therefore stands at (48, 328) in the form.
  QRect geometry;
  const char* text;   // caption or text, UTF-8
  const char* items;  // combo box items joined by "|"; nullptr: the port list, not checked here
  bool enabled;
  int pixels;         // font character height
  bool bold;
  Colour colour;
};

// Fills the first two fields of a Row from one token, so the name and the member fetched cannot
// drift apart. CONTROL(Label7) gives "Label7" and a function returning f.Label7. The member must
// convert to QWidget*.
#define CONTROL(member) #member, [](TForm1& f) -> QWidget* { return f.member; }

constexpr auto K = Colour::kSystem;
constexpr auto R = Colour::kRed;
constexpr auto B = Colour::kBlack;

// Built on the first call and then shared. A new control needs one row here to be covered by both
// the layout test and the caption test; the fields are positional, so their order must match Row.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows{
      {CONTROL(Label7), Kind::kLabel, "Form1", {64, 104, 6, 20}, "", "", true, 16, true, R},
      {CONTROL(Label8), Kind::kLabel, "Form1", {320, 120, 5, 16}, "", "", true, 13, true, R},
      {CONTROL(Label9), Kind::kLabel, "Form1", {382, 96, 5, 13}, "", "", true, 11, true, R},
      {CONTROL(Panel1), Kind::kPanel, "Form1", {0, 0, 617, 81}, "", "", true, 11, false, K},
      {CONTROL(Label1), Kind::kLabel, "Panel1", {56, 16, 24, 16}, "Port", "", true, 13, false, K},
      {CONTROL(Label2), Kind::kLabel, "Panel1", {200, 16, 58, 16}, "Baud rate", "", true, 13, false, K},
      {CONTROL(Label3), Kind::kLabel, "Panel1", {360, 16, 51, 16}, "Number ", "", true, 13, false, K},
      {CONTROL(Label4), Kind::kLabel, "Panel1", {496, 16, 42, 16}, "Survey", "", true, 13, false, K},
      {CONTROL(Button1), Kind::kButton, "Panel1", {480, 40, 75, 25}, "Start", "", true, 13, false, K},
      {CONTROL(ComboBox1), Kind::kComboBox, "Panel1", {32, 40, 81, 21}, "", nullptr, true, 11, false, K},
      {CONTROL(ComboBox2), Kind::kComboBox, "Panel1", {200, 40, 73, 24}, "9600", "2400|4800|9600|19200", true, 13,
       false, K},
      {CONTROL(MaskEdit1), Kind::kMaskEdit, "Panel1", {360, 40, 33, 24}, "", "", true, 13, false, K},
      {CONTROL(GroupBox1), Kind::kGroupBox, "Form1", {16, 144, 329, 57}, "", "", true, 19, true, R},
      {CONTROL(CheckBox1), Kind::kCheckBox, "GroupBox1", {8, 32, 145, 17}, "Current asymmetry", "", true, 13, false, B},
      {CONTROL(CheckBox2), Kind::kCheckBox, "GroupBox1", {176, 32, 145, 17}, "Current exceeding", "", true, 13, false, B},
      {CONTROL(GroupBox2), Kind::kGroupBox, "Form1", {16, 208, 329, 57}, "Control", "", true, 13, false, K},
      {CONTROL(RadioButton3), Kind::kRadioButton, "GroupBox2", {8, 24, 113, 17}, "Local", "", true, 13, false, K},
      {CONTROL(RadioButton4), Kind::kRadioButton, "GroupBox2", {176, 24, 129, 17}, "Remote", "", true, 13, false, K},
      {CONTROL(GroupBox3), Kind::kGroupBox, "Form1", {16, 272, 329, 89}, "Starter", "", true, 13, false, B},
      {CONTROL(RadioButton5), Kind::kRadioButton, "GroupBox3", {24, 24, 113, 17}, "On", "", true, 13, false, B},
      {CONTROL(RadioButton6), Kind::kRadioButton, "GroupBox3", {192, 24, 113, 17}, "Off", "", true, 13, false, B},
      {CONTROL(Button2), Kind::kButton, "GroupBox3", {32, 56, 75, 25}, "Start", "", false, 13, false, R},
      {CONTROL(Button3), Kind::kButton, "GroupBox3", {192, 56, 75, 25}, "Stop", "", false, 13, false, R},
      {CONTROL(GroupBox4), Kind::kGroupBox, "Form1", {360, 272, 241, 89}, "Protection current", "", true, 13, false, K},
      {CONTROL(Label6), Kind::kLabel, "GroupBox4", {32, 24, 6, 20}, "", "", true, 16, true, K},
      {CONTROL(MaskEdit2), Kind::kMaskEdit, "GroupBox4", {136, 20, 89, 28}, "", "", true, 16, true, K},
      {CONTROL(Button5), Kind::kButton, "GroupBox4", {136, 56, 89, 25}, "Set", "", false, 13, false, K},
      {CONTROL(GroupBox5), Kind::kGroupBox, "Form1", {360, 144, 241, 121}, "Phase current", "", true, 13, false, K},
      {CONTROL(Label5), Kind::kLabel, "GroupBox5", {64, 33, 51, 16}, "Phase \u0410", "", true, 13, false, K},
      {CONTROL(Label14), Kind::kLabel, "GroupBox5", {64, 64, 51, 16}, "Phase \u0412", "", true, 13, false, K},
      {CONTROL(Label15), Kind::kLabel, "GroupBox5", {64, 97, 51, 16}, "Phase \u0421", "", true, 13, false, K},
      {CONTROL(Edit1), Kind::kEdit, "GroupBox5", {144, 25, 89, 28}, "", "", true, 16, true, K},
      {CONTROL(Edit2), Kind::kEdit, "GroupBox5", {144, 57, 89, 28}, "", "", true, 16, true, K},
      {CONTROL(Edit3), Kind::kEdit, "GroupBox5", {144, 89, 89, 28}, "", "", true, 16, true, K},
      {CONTROL(Edit4), Kind::kEdit, "Form1", {16, 80, 329, 24}, "", "", true, 13, false, B},
      {CONTROL(GroupBox6), Kind::kGroupBox, "Form1", {16, 368, 329, 89}, "Number", "", true, 13, false, K},
      {CONTROL(MaskEdit3), Kind::kMaskEdit, "GroupBox6", {120, 16, 73, 28}, "", "", true, 16, true, K},
      {CONTROL(Button6), Kind::kButton, "GroupBox6", {32, 56, 89, 25}, "Read", "", false, 13, false, K},
      {CONTROL(Button7), Kind::kButton, "GroupBox6", {192, 56, 89, 25}, "Set", "", false, 13, false, K},
      {CONTROL(GroupBox7), Kind::kGroupBox, "Form1", {360, 368, 241, 89}, "Speed", "", true, 13, false, K},
      {CONTROL(ComboBox3), Kind::kComboBox, "GroupBox7", {88, 16, 73, 24}, "", "2400|4800|9600|19200", true, 13, false,
       K},
      {CONTROL(Button8), Kind::kButton, "GroupBox7", {80, 56, 89, 25}, "Set", "", false, 13, false, B},
  };
  return rows;
}

#undef CONTROL

using LayoutTest = FormTest;

TEST_F(LayoutTest, EveryControlAsLaidOut) {
  for (const Row& row : Rows()) {
    // Adds the control's name to each failure reported inside the loop, which otherwise would show
    // the same line for every row.
    SCOPED_TRACE(row.name);
    QWidget* w = row.control(*form);
    // An assertion, since the lines below dereference the pointer. A failure here ends the whole
    // test, leaving later rows unchecked, while a failed EXPECT lets the walk go on.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QLatin1String(row.name));
    EXPECT_TRUE(HasKind(w, row.kind)) << w->metaObject()->className();
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));

    if (row.kind == Kind::kLabel) {
      // Labels size themselves to their caption: laid-out place, at least the laid-out size.
      EXPECT_EQ(w->pos(), row.geometry.topLeft());
      EXPECT_GE(w->width(), row.geometry.width());
      EXPECT_GE(w->height(), row.geometry.height());
    } else {
      EXPECT_EQ(w->geometry(), row.geometry);
    }

    EXPECT_EQ(ShownText(w), QString::fromUtf8(row.text));
    if (auto* combo = qobject_cast<ComboBox*>(w)) {
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      // Joining the items checks their number, order and spelling in one comparison. Only
      // ComboBox1 has a null list; its other properties are still checked.
      if (row.items != nullptr) {
        EXPECT_EQ(items.join(QChar('|')), QString::fromUtf8(row.items));
      }
      // No item is selected even where text is shown: ComboBox2 reads "9600", which is also in its
      // list, yet its index must be -1. The box is editable, so its text can exist without a
      // selection.
      EXPECT_EQ(combo->ItemIndex(), -1);
      EXPECT_TRUE(combo->isEditable());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      EXPECT_FALSE(edit->isReadOnly());
    }
    // Push buttons, check boxes and radio buttons share this base, so all three must start
    // unchecked. The hand cursor is required of push buttons alone.
    if (auto* box = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_FALSE(box->isChecked());
      if (row.kind == Kind::kButton) {
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
      }
    }

    // isEnabled() also takes the ancestors into account, so a row that expects true fails if the
    // group box around the control is disabled.
    EXPECT_EQ(w->isEnabled(), row.enabled);
    // pixelSize() returns -1 for a font whose size was set in points, so this also requires that
    // sizes are given in pixels.
    EXPECT_EQ(w->font().pixelSize(), row.pixels);
    EXPECT_EQ(w->font().bold(), row.bold);
    const QPalette::ColorRole role = TextRole(row.kind);
    // The Active group is named because a disabled widget's palette otherwise answers with its
    // Disabled colours. Button2 starts disabled and is still expected to carry red as its active
    // text colour.
    EXPECT_EQ(w->palette().color(QPalette::Active, role), Expected(row.colour, role));
  }
}

TEST_F(LayoutTest, MaskedAndPlainEdits) {
  EXPECT_TRUE(form->MaskEdit1->Masked());
  // displayText() includes the placeholders of unfilled positions, here three of them, whereas the
  // table expects ValueText() of the same empty field to be "".
  EXPECT_EQ(form->MaskEdit1->displayText(), QStringLiteral("***"));
  EXPECT_FALSE(form->MaskEdit2->Masked());
  EXPECT_FALSE(form->MaskEdit3->Masked());
}

// These letters look just like Latin A, B and C, so only the code points tell them apart: a Latin
// A would be 0x0041, not 0x0410.
TEST_F(LayoutTest, PhaseLabelsEndInCyrillicLetters) {
  EXPECT_EQ(form->Label5->text().back().unicode(), 0x0410);
  EXPECT_EQ(form->Label14->text().back().unicode(), 0x0412);
  EXPECT_EQ(form->Label15->text().back().unicode(), 0x0421);
}

TEST_F(LayoutTest, TheWindow) {
  EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltor"));
  EXPECT_EQ(form->size(), QSize(618, 484));
  // Minimum and maximum both equal the size, which leaves the user no way to resize the window.
  EXPECT_EQ(form->minimumSize(), QSize(618, 484));
  EXPECT_EQ(form->maximumSize(), QSize(618, 484));
  EXPECT_EQ(form->pos(), QPoint(274, 112));

  const Qt::WindowFlags flags = form->windowFlags();
  // Compared for equality after masking, because Qt::Dialog contains the Qt::Window bit and would
  // pass a plain bit test.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);  // a normal window keeps its task-bar entry
  // With this hint Qt adds no default title-bar buttons, so the title and close hints have to be
  // set explicitly, and minimise and maximise stay off by being left out.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  EXPECT_TRUE(form->autoFillBackground());
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(192, 220, 192));
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  // The palette colour alone is not enough: a child widget without autoFillBackground lets its
  // parent's background show through. The casts give the braced list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(form->Panel1), static_cast<QWidget*>(form->StatusBar1)}) {
    EXPECT_TRUE(w->autoFillBackground());
    EXPECT_EQ(w->palette().color(QPalette::Window), buttonFace);
  }
  // Controls outside the panel stand on the green.
  EXPECT_EQ(form->GroupBox5->palette().color(QPalette::Window), QColor(192, 220, 192));
  // Label1 sits inside Panel1 and inherits its palette, so it reports the button colour while
  // GroupBox5 inherits the form's green.
  EXPECT_EQ(form->Label1->palette().color(QPalette::Window), buttonFace);

  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_FALSE(form->font().bold());
  const QStringList wanted = form->font().families();
  ASSERT_FALSE(wanted.isEmpty());
  EXPECT_EQ(wanted.front(), QStringLiteral("MS Sans Serif"));
  // The typeface used is the first of the wanted ones that is installed.
  const QStringList installed = QFontDatabase::families();
  // Only the first installed family is compared, then the loop stops. If none of the wanted
  // families is installed, nothing is compared.
  for (const QString& family : wanted) {
    if (installed.contains(family)) {
      EXPECT_EQ(QFontInfo(form->font()).family(), family);
      break;
    }
  }
}

TEST_F(LayoutTest, StatusBarPanels) {
  const StatusBar& bar = *form->StatusBar1;
  // The bar ends exactly at the window's lower edge: 465 + 19 = 484.
  EXPECT_EQ(bar.geometry(), QRect(0, 465, 618, 19));
  EXPECT_TRUE(IsExactly<StatusBar>(form->StatusBar1));
  const int widths[] = {70, 140, 70, 140, 70, 100};
  const char* texts[] = {"Requests", "", "Replies", "", "Errors", ""};
  // Both arrays need one entry for each of the kPanelCount panels. Captions stand at the even
  // indexes and the odd ones are empty at the start; the widths add up to 590 of the bar's 618
  // pixels.
  for (int i = 0; i < StatusBar::kPanelCount; ++i) {
    EXPECT_EQ(bar.PanelWidth(i), widths[i]) << i;
    EXPECT_EQ(bar.PanelText(i), QString::fromLatin1(texts[i])) << i;
  }
  EXPECT_EQ(bar.font().family(), QApplication::font().family());  // the system font
  // Text may be at most 17 pixels high in the 19-pixel bar.
  EXPECT_LE(QFontMetrics(bar.font()).height(), 19 - 2);
}

TEST_F(LayoutTest, TimersAreDisabledWithTheirIntervals) {
  // The poll and search timers belong to the window's exchange engine.
  const std::tuple<Timer*, int, QObject*> timers[] = {
      {form->Timer2, 220, &form->Engine}, {form->Timer3, 1000, form.get()}, {form->Timer4, 90, &form->Engine}};
  // The parent is compared because a QObject deletes its children, so it decides how long each
  // timer lives. Timer3 hangs on the form itself, the other two on its Engine member.
  for (const auto& [timer, interval, owner] : timers) {
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent(), owner);
    EXPECT_EQ(timer->Interval(), interval);
    EXPECT_FALSE(timer->Enabled());
  }
}

TEST_F(LayoutTest, TabOrderFollowsEachParentsOrder) {
  // The order follows the nesting, not the position on screen. Button1 comes before ComboBox1
  // although it stands to its right, and Edit4 comes after everything in GroupBox5 although it
  // lies near the top of the window.
  const std::vector<QWidget*> expected{
      form->Button1,      form->ComboBox1,    form->ComboBox2,  form->MaskEdit1, form->CheckBox1,
      form->CheckBox2,    form->RadioButton3, form->RadioButton4, form->RadioButton5, form->RadioButton6,
      form->Button2,      form->Button3,      form->MaskEdit2,  form->Button5,   form->Edit1,
      form->Edit2,        form->Edit3,        form->Edit4,      form->MaskEdit3, form->Button6,
      form->Button7,      form->ComboBox3,    form->Button8,
  };
  // The focus chain also runs through widgets that are not listed, such as labels and group boxes.
  // The set filters those out while the walk keeps the order of the rest.
  const QSet<QWidget*> controls(expected.begin(), expected.end());
  std::vector<QWidget*> chain;
  QWidget* w = form->Button1;
  // Button1 is both the start and the end mark, so the test for it comes after the first step. The
  // size bound stops a walk that keeps meeting listed controls without returning to Button1: it
  // ends once 24 are collected against 23 expected.
  do {
    if (controls.contains(w)) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form->Button1 && chain.size() <= expected.size());
  EXPECT_EQ(chain, expected);
  // A place in the chain is not sufficient, because the Tab key skips a widget whose policy lacks
  // TabFocus.
  for (QWidget* control : expected) EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << control->objectName().toStdString();
}

// Every caption is drawn whole inside its control with the fonts in use.
TEST_F(LayoutTest, CaptionsFitTheirControls) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    QWidget* w = row.control(*form);
    // Measured with the control's own font, since sizes and weights differ between rows and a
    // missing typeface is replaced by one with other widths.
    const QFontMetrics metrics(w->font());
    const QString text = QString::fromUtf8(row.text);
    switch (row.kind) {
      case Kind::kLabel:
        EXPECT_GE(w->width(), metrics.horizontalAdvance(text));
        EXPECT_GE(w->height(), metrics.height());
        break;
      case Kind::kButton:
        // Leaves room for the button's frame. Button1 is 75 by 25, so its caption may be at most
        // 67 wide and its font 21 high.
        EXPECT_LE(metrics.horizontalAdvance(text) + 8, w->width());
        EXPECT_LE(metrics.height() + 4, w->height());
        break;
      case Kind::kCheckBox:
      case Kind::kRadioButton:
        // The size hint is used here because it counts the indicator and its spacing as well as
        // the text.
        EXPECT_LE(w->sizeHint().width(), w->width());
        EXPECT_LE(metrics.height(), w->height());
        break;
      case Kind::kGroupBox:
        EXPECT_LE(metrics.horizontalAdvance(text) + 16, w->width());
        break;
      case Kind::kComboBox: {
        auto* combo = static_cast<ComboBox*>(w);
        // Built by hand to ask the style for the text area, which is narrower than the box because
        // of the drop-down arrow. initFrom() fills in only general widget state, so `editable`
        // must be set separately or the style may return the area of a non-editable box.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // The std::string makes this a comparison of contents; two const char* would be compared
        // by address. Only the width check is skipped for this box, not the height check below.
        if (row.name != std::string("ComboBox1")) {  // port names may be longer than the box
          for (int i = 0; i < combo->count(); ++i) EXPECT_LE(metrics.horizontalAdvance(combo->itemText(i)), field.width());
        }
        EXPECT_LE(metrics.height(), field.height());
        break;
      }
      case Kind::kMaskEdit:
      case Kind::kEdit: {
        // The static casts rely on the row's kind being right, which EveryControlAsLaidOut
        // verifies.
        auto* edit = static_cast<QLineEdit*>(w);
        EXPECT_LE(edit->sizeHint().height(), w->height());
        // An empty masked field has no caption to measure, so three digits stand in for its three
        // positions. MaskEdit1 is 33 wide, which leaves at most 25 for them.
        if (row.kind == Kind::kMaskEdit && static_cast<MaskEdit*>(w)->Masked()) {
          EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("000")) + 8, w->width());
        }
        break;
      }
      case Kind::kPanel:
        break;
    }
  }
}

TEST_F(LayoutTest, LabelsGrowWithTheirCaption) {
  // Kept for the end of the test, where clearing the text must bring the label back to this size:
  // it has to shrink as well as grow.
  const QSize emptyLabel7 = form->Label7->size();
  // Label9 gets its text before the window is shown, the other two after. Both ways must lead to a
  // label wide enough for its text.
  form->Label9->setText(QStringLiteral("Text set while the window is hidden"));
  form->show();
  QCoreApplication::processEvents();
  form->Label7->setText(QStringLiteral("No connection !!!"));
  form->Label6->setText(QStringLiteral("12.5"));
  QCoreApplication::processEvents();
  for (QLabel* label : {form->Label7, form->Label9, form->Label6}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
  }
  // Growth may extend the label only to the right and downwards; its top-left corner stays as laid
  // out.
  EXPECT_EQ(form->Label7->pos(), QPoint(64, 104));
  // A label never takes a click meant for the control beneath it.
  EXPECT_TRUE(form->Label7->testAttribute(Qt::WA_TransparentForMouseEvents));

  form->Label7->clear();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Label7->size(), emptyLabel7);
}

// Collects the widgets that receive a paint event.
struct PaintWatch : QObject {
  QSet<QObject*> Painted;
  // Returning false passes the event on, so watching does not stop the painting. Installed on the
  // application, the filter sees events for all widgets; the set counts a widget once however
  // often it is painted.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) Painted.insert(object);
    return false;
  }
};

// A survey changes the counters and the phase currents several times a second: each change
// repaints the control that shows it and nothing under or around it, and the screen still shows
// the window as a fresh rendering of it does.
TEST_F(LayoutTest, ANewValueRepaintsItsOwnControlOnly) {
  form->show();
  // A window that is not exposed gets no paint events, so the test would have nothing to observe.
  // The pump that follows lets the first full painting finish before the watch starts.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  Pump(100);
  const QList<StatusPanel*> panels = form->StatusBar1->findChildren<StatusPanel*>();
  // Guards the indexing below. The test takes panels[i] to be panel i, so the bar's children must
  // stand in panel order.
  ASSERT_EQ(panels.size(), StatusBar::kPanelCount);
  const std::vector<std::pair<std::function<void()>, QObject*>> changes{
      {[&] { form->StatusBar1->SetPanelText(1, QStringLiteral("17")); }, panels[1]},
      {[&] { form->StatusBar1->SetPanelText(3, QStringLiteral("16")); }, panels[3]},
      {[&] { form->Edit1->setText(QStringLiteral("88")); }, form->Edit1},
      {[&] { form->Edit3->setText(QStringLiteral("102")); }, form->Edit3},
      {[&] { form->MaskEdit2->setText(QStringLiteral("95")); }, form->MaskEdit2},
      {[&] { form->MaskEdit3->setText(QStringLiteral("12")); }, form->MaskEdit3},
  };
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  for (const auto& [change, control] : changes) {
    SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
    // Drops paints left over from the previous change, so that each set belongs to one change
    // alone.
    watch.Painted.clear();
    change();
    Pump(50);
    // Equality catches both faults: a control that did not repaint leaves the set empty, and a
    // repainted parent or neighbour adds an extra member.
    EXPECT_EQ(watch.Painted, QSet<QObject*>{control});
  }
  qApp->removeEventFilter(&watch);
  EXPECT_EQ(form->StatusBar1->PanelText(1), QStringLiteral("17"));
  // The left side is what the screen holds after the partial repaints, the right side a complete
  // new rendering. Both are converted to one format so that only pixel colours are compared, not
  // alpha or storage layout.
  EXPECT_EQ(form->screen()->grabWindow(form->winId()).toImage().convertToFormat(QImage::Format_RGB32),
            form->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

TEST_F(LayoutTest, RadioPairsAreSeparateGroupsThatCodeMayClear) {
  auto checks = [&] {
    return std::vector<bool>{form->RadioButton3->isChecked(), form->RadioButton4->isChecked(),
                             form->RadioButton5->isChecked(), form->RadioButton6->isChecked()};
  };
  form->RadioButton3->click();
  form->RadioButton5->click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, true, false}));
  // Each pair excludes only within its own group box: checking RadioButton4 clears RadioButton3
  // and leaves RadioButton5 alone.
  form->RadioButton4->click();
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, true, false}));
  form->RadioButton4->click();  // clicking the checked one keeps it checked
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, true, false}));

  // A stock auto-exclusive QRadioButton ignores setChecked(false) while it is the checked one of
  // its group. Here code must be able to clear it, leaving a pair with nothing checked.
  form->RadioButton4->setChecked(false);
  form->RadioButton5->setChecked(false);
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, false}));
  form->RadioButton5->setChecked(true);
  // Setting the second button from code must not clear the first, unlike a click, so both of the
  // pair end up checked.
  form->RadioButton6->setChecked(true);  // code sets what the device reports, as it comes
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, true}));
}

// sendEvent() delivers at once and straight to the field, so the test needs neither a visible
// window nor focus. The digit is accepted silently and the letter refused: the value stays "1" and
// exactly one beep is recorded.
TEST_F(LayoutTest, RefusedKeyInTheNumberFieldSoundsTheDefaultBeep) {
  auto key = [&](int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(form->MaskEdit1, &press);
  };
  key(Qt::Key_1, QStringLiteral("1"));
  key(Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(form->MaskEdit1->ValueText(), QStringLiteral("1"));
  EXPECT_EQ(feedback.Events, (std::vector<std::string>{"beep:default"}));
}

}  // namespace
}  // namespace veltor::test
