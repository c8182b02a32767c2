// The window's controls: kinds, places, captions, fonts, colours, enabled states, tab order.

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QVector>
#include <array>
#include <initializer_list>
#include <utility>

#include "console/form.h"
#include "protocol/command_catalogue.h"

namespace veltor {

namespace {

// The window's typeface, or the nearest one installed: the first family found is used.
const QStringList kFontFamilies{QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
                                QStringLiteral("Nimbus Sans"),   QStringLiteral("Helvetica")};

// Character heights of the point sizes used, at 96 dpi.
constexpr int k8pt = 11;
constexpr int k10pt = 13;
constexpr int k12pt = 16;
constexpr int k14pt = 19;

enum class Weight { kRegular, kBold };
enum class Colour { kSystem, kRed, kBlack };

const QColor kMoneyGreen(192, 220, 192);

QColor TextColour(Colour colour) {
  switch (colour) {
    case Colour::kRed:
      return QColor(255, 0, 0);
    case Colour::kBlack:
      return QColor(0, 0, 0);
    case Colour::kSystem:
      break;
  }
  return QApplication::palette().color(QPalette::WindowText);
}

// A control with a font of its own: size, weight and colour are its own, not its parent's.
// The colour is set for enabled controls only, so a disabled button still shows grey text.
void SetOwnFont(QWidget* w, int pixelSize, Weight weight = Weight::kRegular, Colour colour = Colour::kSystem) {
  QFont font = w->font();
  font.setPixelSize(pixelSize);
  font.setBold(weight == Weight::kBold);
  w->setFont(font);

  QPalette palette = w->palette();
  const QColor text = TextColour(colour);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
      palette.setColor(group, role, text);
    }
  }
  w->setPalette(palette);
}

void SetBackground(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
}

// An edit paints its whole rectangle, its corners outside the frame in the colour it stands on,
// so a new value repaints the edit alone and not the group box or the window under it.
void MakeOpaque(QLineEdit* edit) {
  edit->setBackgroundRole(QPalette::Window);
  edit->setAutoFillBackground(true);
}

template <typename W, typename... Args>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)..., parent);
  w->setObjectName(QLatin1String(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const QString& caption = QString()) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height, caption);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A label grown to a long caption must not take clicks from the controls beneath it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption, bool enabled) {
  auto* button = Place<QPushButton>(parent, name, left, top, width, height, caption);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  button->setEnabled(enabled);
  return button;
}

// Radio buttons whose checks the program sets and clears freely (both may be clear), while an
// operator click checks the one clicked and clears its partner.
void PairRadioButtons(QRadioButton* first, QRadioButton* second) {
  for (auto [clicked, partner] : {std::pair{first, second}, std::pair{second, first}}) {
    clicked->setAutoExclusive(false);
    QObject::connect(clicked, &QAbstractButton::clicked, clicked, [clicked = clicked, partner = partner] {
      clicked->setChecked(true);
      partner->setChecked(false);
    });
  }
}

QStringList RateItems() {
  QStringList items;
  for (const auto& entry : kSpeedCodes) items << QString::fromLatin1(entry.Rate);
  return items;
}

}  // namespace

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Veltor"));
  // A fixed-size window with a close button only; a normal window keeps its task-bar entry.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(618, 484);
  move(274, 112);
  SetBackground(this, kMoneyGreen);
  QFont font = this->font();
  font.setFamilies(kFontFamilies);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(k8pt);
  font.setBold(false);
  setFont(font);

  Label7 = MakeLabel(this, "Label7", 64, 104, 6, 20);
  SetOwnFont(Label7, k12pt, Weight::kBold, Colour::kRed);
  Label8 = MakeLabel(this, "Label8", 320, 120, 5, 16);
  SetOwnFont(Label8, k10pt, Weight::kBold, Colour::kRed);
  Label9 = MakeLabel(this, "Label9", 382, 96, 5, 13);
  SetOwnFont(Label9, k8pt, Weight::kBold, Colour::kRed);

  Panel1 = Place<QFrame>(this, "Panel1", 0, 0, 617, 81);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  SetBackground(Panel1, QApplication::palette().color(QPalette::Button));
  Label1 = MakeLabel(Panel1, "Label1", 56, 16, 24, 16, QStringLiteral("Port"));
  SetOwnFont(Label1, k10pt);
  Label2 = MakeLabel(Panel1, "Label2", 200, 16, 58, 16, QStringLiteral("Baud rate"));
  SetOwnFont(Label2, k10pt);
  Label3 = MakeLabel(Panel1, "Label3", 360, 16, 51, 16, QStringLiteral("Number "));
  SetOwnFont(Label3, k10pt);
  Label4 = MakeLabel(Panel1, "Label4", 496, 16, 42, 16, QStringLiteral("Survey"));
  SetOwnFont(Label4, k10pt);
  Button1 = MakeButton(Panel1, "Button1", 480, 40, 75, 25, QStringLiteral("Start"), true);
  SetOwnFont(Button1, k10pt);
  ComboBox1 = Place<ComboBox>(Panel1, "ComboBox1", 32, 40, 81, 21);
  // Every pick opens or switches a port: a typed name counts once it is confirmed, never at
  // each key, and no box interrupts the typing.
  ComboBox1->SetPickOnTyping(false);
  ComboBox2 = Place<ComboBox>(Panel1, "ComboBox2", 200, 40, 73, 24);
  SetOwnFont(ComboBox2, k10pt);
  ComboBox2->SetItems(RateItems());
  ComboBox2->SetText(QStringLiteral("9600"));
  MaskEdit1 = Place<MaskEdit>(Panel1, "MaskEdit1", 360, 40, 33, 24, true);
  SetOwnFont(MaskEdit1, k10pt);

  StatusBar1 = Place<StatusBar>(this, "StatusBar1", 0, 465, 618, 19,
                                std::array<int, StatusBar::kPanelCount>{70, 140, 70, 140, 70, 100});
  StatusBar1->SetPanelText(0, QStringLiteral("Requests"));
  StatusBar1->SetPanelText(2, QStringLiteral("Replies"));
  StatusBar1->SetPanelText(4, QStringLiteral("Errors"));

  GroupBox1 = Place<GroupBox>(this, "GroupBox1", 16, 144, 329, 57, QString());
  SetOwnFont(GroupBox1, k14pt, Weight::kBold, Colour::kRed);
  CheckBox1 = Place<QCheckBox>(GroupBox1, "CheckBox1", 8, 32, 145, 17, QStringLiteral("Current asymmetry"));
  SetOwnFont(CheckBox1, k10pt, Weight::kRegular, Colour::kBlack);
  CheckBox2 = Place<QCheckBox>(GroupBox1, "CheckBox2", 176, 32, 145, 17, QStringLiteral("Current exceeding"));
  SetOwnFont(CheckBox2, k10pt, Weight::kRegular, Colour::kBlack);

  GroupBox2 = Place<GroupBox>(this, "GroupBox2", 16, 208, 329, 57, QStringLiteral("Control"));
  SetOwnFont(GroupBox2, k10pt);
  RadioButton3 = Place<QRadioButton>(GroupBox2, "RadioButton3", 8, 24, 113, 17, QStringLiteral("Local"));
  RadioButton4 = Place<QRadioButton>(GroupBox2, "RadioButton4", 176, 24, 129, 17, QStringLiteral("Remote"));

  GroupBox3 = Place<GroupBox>(this, "GroupBox3", 16, 272, 329, 89, QStringLiteral("Starter"));
  SetOwnFont(GroupBox3, k10pt, Weight::kRegular, Colour::kBlack);
  RadioButton5 = Place<QRadioButton>(GroupBox3, "RadioButton5", 24, 24, 113, 17, QStringLiteral("On"));
  SetOwnFont(RadioButton5, k10pt, Weight::kRegular, Colour::kBlack);
  RadioButton6 = Place<QRadioButton>(GroupBox3, "RadioButton6", 192, 24, 113, 17, QStringLiteral("Off"));
  SetOwnFont(RadioButton6, k10pt, Weight::kRegular, Colour::kBlack);
  Button2 = MakeButton(GroupBox3, "Button2", 32, 56, 75, 25, QStringLiteral("Start"), false);
  SetOwnFont(Button2, k10pt, Weight::kRegular, Colour::kRed);
  Button3 = MakeButton(GroupBox3, "Button3", 192, 56, 75, 25, QStringLiteral("Stop"), false);
  SetOwnFont(Button3, k10pt, Weight::kRegular, Colour::kRed);

  GroupBox4 = Place<GroupBox>(this, "GroupBox4", 360, 272, 241, 89, QStringLiteral("Protection current"));
  SetOwnFont(GroupBox4, k10pt);
  Label6 = MakeLabel(GroupBox4, "Label6", 32, 24, 6, 20);
  SetOwnFont(Label6, k12pt, Weight::kBold);
  MaskEdit2 = Place<MaskEdit>(GroupBox4, "MaskEdit2", 136, 20, 89, 28, false);
  SetOwnFont(MaskEdit2, k12pt, Weight::kBold);
  Button5 = MakeButton(GroupBox4, "Button5", 136, 56, 89, 25, QStringLiteral("Set"), false);

  GroupBox5 = Place<GroupBox>(this, "GroupBox5", 360, 144, 241, 121, QStringLiteral("Phase current"));
  SetOwnFont(GroupBox5, k10pt);
  // The last letters are the Cyrillic capitals A, VE and ES.
  Label5 = MakeLabel(GroupBox5, "Label5", 64, 33, 51, 16, QStringLiteral("Phase \u0410"));
  SetOwnFont(Label5, k10pt);
  Label14 = MakeLabel(GroupBox5, "Label14", 64, 64, 51, 16, QStringLiteral("Phase \u0412"));
  SetOwnFont(Label14, k10pt);
  Label15 = MakeLabel(GroupBox5, "Label15", 64, 97, 51, 16, QStringLiteral("Phase \u0421"));
  SetOwnFont(Label15, k10pt);
  Edit1 = Place<QLineEdit>(GroupBox5, "Edit1", 144, 25, 89, 28);
  SetOwnFont(Edit1, k12pt, Weight::kBold);
  Edit2 = Place<QLineEdit>(GroupBox5, "Edit2", 144, 57, 89, 28);
  SetOwnFont(Edit2, k12pt, Weight::kBold);
  Edit3 = Place<QLineEdit>(GroupBox5, "Edit3", 144, 89, 89, 28);
  SetOwnFont(Edit3, k12pt, Weight::kBold);

  Edit4 = Place<QLineEdit>(this, "Edit4", 16, 80, 329, 24);
  SetOwnFont(Edit4, k10pt, Weight::kRegular, Colour::kBlack);

  GroupBox6 = Place<GroupBox>(this, "GroupBox6", 16, 368, 329, 89, QStringLiteral("Number"));
  SetOwnFont(GroupBox6, k10pt);
  MaskEdit3 = Place<MaskEdit>(GroupBox6, "MaskEdit3", 120, 16, 73, 28, false);
  SetOwnFont(MaskEdit3, k12pt, Weight::kBold);
  Button6 = MakeButton(GroupBox6, "Button6", 32, 56, 89, 25, QStringLiteral("Read"), false);
  SetOwnFont(Button6, k10pt);
  Button7 = MakeButton(GroupBox6, "Button7", 192, 56, 89, 25, QStringLiteral("Set"), false);
  SetOwnFont(Button7, k10pt);

  GroupBox7 = Place<GroupBox>(this, "GroupBox7", 360, 368, 241, 89, QStringLiteral("Speed"));
  SetOwnFont(GroupBox7, k10pt);
  ComboBox3 = Place<ComboBox>(GroupBox7, "ComboBox3", 88, 16, 73, 24);
  SetOwnFont(ComboBox3, k10pt);
  ComboBox3->SetItems(RateItems());
  Button8 = MakeButton(GroupBox7, "Button8", 80, 56, 89, 25, QStringLiteral("Set"), false);
  SetOwnFont(Button8, k10pt, Weight::kRegular, Colour::kBlack);

  for (QLabel* label : {Label7, Label8, Label9, Label1, Label2, Label3, Label4, Label6, Label5, Label14, Label15}) {
    AutoSizeLabel(label);
  }
  PairRadioButtons(RadioButton3, RadioButton4);
  PairRadioButtons(RadioButton5, RadioButton6);
  // Edit4 stays as it is: its top row lies on the panel's lower edge, which shows through its
  // corners (and it changes with the operator's actions, not with every reply).
  for (QLineEdit* edit : std::initializer_list<QLineEdit*>{Edit1, Edit2, Edit3, MaskEdit1, MaskEdit2, MaskEdit3}) {
    MakeOpaque(edit);
  }

  // Tab order: the window's controls in their order, each container's controls in theirs.
  const QVector<QWidget*> tabOrder{
      Button1,      ComboBox1,    ComboBox2, MaskEdit1,            // Panel1
      CheckBox1,    CheckBox2,                                     // GroupBox1
      RadioButton3, RadioButton4,                                  // GroupBox2
      RadioButton5, RadioButton6, Button2,   Button3,              // GroupBox3
      MaskEdit2,    Button5,                                       // GroupBox4
      Edit1,        Edit2,        Edit3,                           // GroupBox5
      Edit4,                                                       //
      MaskEdit3,    Button6,      Button7,                         // GroupBox6
      ComboBox3,    Button8,                                       // GroupBox7
  };
  for (qsizetype i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // The poll and search timers are the engine's.
  Timer2 = &Engine.Timer2;
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer3 = new Timer(this, 1000);
  Timer3->setObjectName(QStringLiteral("Timer3"));
  Timer4 = &Engine.Timer4;
  Timer4->setObjectName(QStringLiteral("Timer4"));
}

}  // namespace veltor
