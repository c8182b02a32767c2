#include <QFont>
#include <QPalette>

#include "console/form.h"

namespace veltor {

namespace {

enum FontStyle { kRegular = 0, kBold = 1 };

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

void SetFont(QWidget* w, int pixelSize, int style = kRegular) {
  QFont font = w->font();
  font.setPixelSize(pixelSize);
  font.setBold(style & kBold);
  w->setFont(font);
}

void SetTextColour(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  w->setPalette(palette);
}

template <typename W, typename... Args>
W* Place(QWidget* parent, int left, int top, int width, int height, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)..., parent);
  w->setGeometry(left, top, width, height);
  return w;
}

QLabel* MakeLabel(QWidget* parent, int left, int top, int width, int height, const QString& caption) {
  auto* label = Place<QLabel>(parent, left, top, width, height, caption);
  return label;
}

QPushButton* MakeButton(QWidget* parent, int left, int top, int width, int height, const QString& caption) {
  auto* button = Place<QPushButton>(parent, left, top, width, height, caption);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

const QStringList kRates{QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                         QStringLiteral("19200")};

}  // namespace

void TForm1::CreateControls() {
  setWindowTitle(QStringLiteral("Veltor"));
  setFixedSize(618, 484);
  move(274, 112);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(192, 220, 192));
  setPalette(palette);
  SetFont(this, 11);

  Label7 = MakeLabel(this, 64, 104, 6, 20, QString());
  SetFont(Label7, 16, kBold);
  SetTextColour(Label7, kRed);
  Label8 = MakeLabel(this, 320, 120, 5, 16, QString());
  SetFont(Label8, 13, kBold);
  SetTextColour(Label8, kRed);
  Label9 = MakeLabel(this, 382, 96, 5, 13, QString());
  SetFont(Label9, 11, kBold);
  SetTextColour(Label9, kRed);

  Panel1 = Place<QFrame>(this, 0, 0, 617, 81);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAutoFillBackground(true);
  Panel1->setPalette(QPalette());
  Label1 = MakeLabel(Panel1, 56, 16, 24, 16, QStringLiteral("Port"));
  SetFont(Label1, 13);
  Label2 = MakeLabel(Panel1, 200, 16, 58, 16, QStringLiteral("Baud rate"));
  SetFont(Label2, 13);
  Label3 = MakeLabel(Panel1, 360, 16, 51, 16, QStringLiteral("Number "));
  SetFont(Label3, 13);
  Label4 = MakeLabel(Panel1, 496, 16, 42, 16, QStringLiteral("Survey"));
  SetFont(Label4, 13);
  Button1 = MakeButton(Panel1, 480, 40, 75, 25, QStringLiteral("Start"));
  SetFont(Button1, 13);
  ComboBox1 = Place<ComboBox>(Panel1, 32, 40, 81, 21);
  ComboBox2 = Place<ComboBox>(Panel1, 200, 40, 73, 24);
  SetFont(ComboBox2, 13);
  ComboBox2->SetItems(kRates);
  ComboBox2->SetText(QStringLiteral("9600"));
  MaskEdit1 = Place<MaskEdit>(Panel1, 360, 40, 33, 24, true);
  SetFont(MaskEdit1, 13);

  StatusBar1 = new StatusBar({70, 140, 70, 140, 70, 100}, this);
  StatusBar1->setGeometry(0, 465, 618, 19);
  StatusBar1->SetPanelText(0, QStringLiteral("Requests"));
  StatusBar1->SetPanelText(2, QStringLiteral("Replies"));
  StatusBar1->SetPanelText(4, QStringLiteral("Errors"));

  GroupBox1 = Place<QGroupBox>(this, 16, 144, 329, 57, QString());
  SetFont(GroupBox1, 19, kBold);
  SetTextColour(GroupBox1, kRed);
  CheckBox1 = Place<QCheckBox>(GroupBox1, 8, 32, 145, 17, QStringLiteral("Current asymmetry"));
  SetFont(CheckBox1, 13);
  SetTextColour(CheckBox1, kBlack);
  CheckBox2 = Place<QCheckBox>(GroupBox1, 176, 32, 145, 17, QStringLiteral("Current exceeding"));
  SetFont(CheckBox2, 13);
  SetTextColour(CheckBox2, kBlack);

  GroupBox2 = Place<QGroupBox>(this, 16, 208, 329, 57, QStringLiteral("Control"));
  SetFont(GroupBox2, 13);
  RadioButton3 = Place<QRadioButton>(GroupBox2, 8, 24, 113, 17, QStringLiteral("Local"));
  RadioButton4 = Place<QRadioButton>(GroupBox2, 176, 24, 129, 17, QStringLiteral("Remote"));

  GroupBox3 = Place<QGroupBox>(this, 16, 272, 329, 89, QStringLiteral("Starter"));
  SetFont(GroupBox3, 13);
  SetTextColour(GroupBox3, kBlack);
  RadioButton5 = Place<QRadioButton>(GroupBox3, 24, 24, 113, 17, QStringLiteral("On"));
  SetFont(RadioButton5, 13);
  SetTextColour(RadioButton5, kBlack);
  RadioButton6 = Place<QRadioButton>(GroupBox3, 192, 24, 113, 17, QStringLiteral("Off"));
  SetFont(RadioButton6, 13);
  SetTextColour(RadioButton6, kBlack);
  Button2 = MakeButton(GroupBox3, 32, 56, 75, 25, QStringLiteral("Start"));
  SetFont(Button2, 13);
  SetTextColour(Button2, kRed);
  Button2->setEnabled(false);
  Button3 = MakeButton(GroupBox3, 192, 56, 75, 25, QStringLiteral("Stop"));
  SetFont(Button3, 13);
  SetTextColour(Button3, kRed);
  Button3->setEnabled(false);

  GroupBox4 = Place<QGroupBox>(this, 360, 272, 241, 89, QStringLiteral("Protection current"));
  SetFont(GroupBox4, 13);
  Label6 = MakeLabel(GroupBox4, 32, 24, 6, 20, QString());
  SetFont(Label6, 16, kBold);
  MaskEdit2 = Place<MaskEdit>(GroupBox4, 136, 20, 89, 28, false);
  SetFont(MaskEdit2, 16, kBold);
  Button5 = MakeButton(GroupBox4, 136, 56, 89, 25, QStringLiteral("Set"));
  Button5->setEnabled(false);

  GroupBox5 = Place<QGroupBox>(this, 360, 144, 241, 121, QStringLiteral("Phase current"));
  SetFont(GroupBox5, 13);
  // The last letters are the Cyrillic А, В, С.
  Label5 = MakeLabel(GroupBox5, 64, 33, 51, 16, QStringLiteral("Phase \u0410"));
  Label14 = MakeLabel(GroupBox5, 64, 64, 51, 16, QStringLiteral("Phase \u0412"));
  Label15 = MakeLabel(GroupBox5, 64, 97, 51, 16, QStringLiteral("Phase \u0421"));
  Edit1 = Place<QLineEdit>(GroupBox5, 144, 25, 89, 28);
  Edit2 = Place<QLineEdit>(GroupBox5, 144, 57, 89, 28);
  Edit3 = Place<QLineEdit>(GroupBox5, 144, 89, 89, 28);
  for (QLineEdit* edit : {Edit1, Edit2, Edit3}) SetFont(edit, 16, kBold);

  Edit4 = Place<QLineEdit>(this, 16, 80, 329, 24);
  SetFont(Edit4, 13);
  SetTextColour(Edit4, kBlack);

  GroupBox6 = Place<QGroupBox>(this, 16, 368, 329, 89, QStringLiteral("Number"));
  SetFont(GroupBox6, 13);
  MaskEdit3 = Place<MaskEdit>(GroupBox6, 120, 16, 73, 28, false);
  SetFont(MaskEdit3, 16, kBold);
  Button6 = MakeButton(GroupBox6, 32, 56, 89, 25, QStringLiteral("Read"));
  Button6->setEnabled(false);
  Button7 = MakeButton(GroupBox6, 192, 56, 89, 25, QStringLiteral("Set"));
  Button7->setEnabled(false);

  GroupBox7 = Place<QGroupBox>(this, 360, 368, 241, 89, QStringLiteral("Speed"));
  SetFont(GroupBox7, 13);
  ComboBox3 = Place<ComboBox>(GroupBox7, 88, 16, 73, 24);
  SetFont(ComboBox3, 13);
  ComboBox3->SetItems(kRates);
  Button8 = MakeButton(GroupBox7, 80, 56, 89, 25, QStringLiteral("Set"));
  SetFont(Button8, 13);
  SetTextColour(Button8, kBlack);
  Button8->setEnabled(false);

  // Radio buttons and check boxes are set and cleared by code in every combination, so
  // exclusivity is not left to Qt (which would refuse to uncheck the last checked one).
  for (QRadioButton* radio : {RadioButton3, RadioButton4, RadioButton5, RadioButton6}) {
    radio->setAutoExclusive(false);
  }

  Timer2 = new Timer(this, 220);
  Timer3 = new Timer(this, 1000);
  Timer4 = new Timer(this, 90);
}

}  // namespace veltor
