#pragma once
// A window with a selected, open port, ready to start a survey of a given device.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QStringList>
#include <string>

#include "support/form_fixture.h"

namespace veltor::test {

class SurveyTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    port.IsOpen = true;
    SelectPort();
  }

  void SelectPort() {
    form->ComboBox1->SetItems(QStringList{QStringLiteral("COM1"), QStringLiteral("COM2")});
    form->ComboBox1->SetItemIndex(1);
  }

  // Types into the device number field as the operator does: a digit key per digit, the Right
  // key to leave a position empty.
  void TypeNumber(const QString& positions) {
    MaskEdit* edit = form->MaskEdit1;
    edit->Clear();
    edit->home(false);
    for (QChar ch : positions) {
      const bool blank = ch == QChar(' ');
      const int key = blank ? int(Qt::Key_Right) : int(Qt::Key_0) + (ch.unicode() - u'0');
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, blank ? QString() : QString(ch));
      QCoreApplication::sendEvent(edit, &press);
    }
  }

  void StartSurvey(const QString& number) {
    TypeNumber(number);
    ASSERT_EQ(form->MaskEdit1->ValueText(), number);
    form->Button1->click();
  }

  // The device answers: the reply payload goes to the reply handling as the receive path hands it.
  void Answer(int address, int code, const std::string& data) {
    form->ProcessReply(ReplyPayload(address, code, data));
  }

  // Every control the device display writes, and the alarm state, in one comparable text.
  std::string DisplayState() const {
    std::string state;
    auto add = [&](const char* name, const QString& value) {
      state += name;
      state += '=';
      state += value.toStdString();
      state += ';';
    };
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    add("Edit1", form->Edit1->text());
    add("Edit2", form->Edit2->text());
    add("Edit3", form->Edit3->text());
    add("Label6", form->Label6->text());
    add("Label7", form->Label7->text());
    add("Label8", form->Label8->text());
    add("Label9", form->Label9->text());
    add("GroupBox1", form->GroupBox1->title());
    add("CheckBox1", flag(form->CheckBox1->isChecked()));
    add("CheckBox2", flag(form->CheckBox2->isChecked()));
    add("Local", flag(form->RadioButton3->isChecked()));
    add("Remote", flag(form->RadioButton4->isChecked()));
    add("On", flag(form->RadioButton5->isChecked()));
    add("Off", flag(form->RadioButton6->isChecked()));
    add("Button2", flag(form->Button2->isEnabled()));
    add("Button3", flag(form->Button3->isEnabled()));
    add("Button5", flag(form->Button5->isEnabled()));
    add("Timer3", flag(form->Timer3->Enabled()));
    add("AsymmetryAlarm", flag(form->AsymmetryAlarm));
    add("OvercurrentAlarm", flag(form->OvercurrentAlarm));
    return state;
  }

  std::string Panels() const {
    std::string text;
    for (int i = 0; i < StatusBar::kPanelCount; ++i) {
      if (i > 0) text += '|';
      text += form->StatusBar1->PanelText(i).toStdString();
    }
    return text;
  }
};

}  // namespace veltor::test
