// The whole console against the device simulator: the real window on its real serial port,
// the simulator on the far end of a pseudo-terminal, real timers. The simulator starts as the
// device does out of the box: number 1, 9600 baud, remote control, starter on, load 40, 42 and
// 41 A, protection current 100 A.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/form.h"
#include "serial/qt_com_port.h"
#include "support/feedback_recorder.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"

namespace veltor::test {
namespace {

constexpr int kRotation = 8;          // poll requests per rotation
constexpr int kRateIndex19200 = 3;    // item of "19200" in the rate lists
const QString kNoConnection = QStringLiteral("No connection !!!");

using Handler = void (TForm1::*)(QObject*);

int Reading(const QLineEdit* edit) { return edit->text().toInt(); }

class EndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (form) {
      form->close();  // as the operator closes the window
      EXPECT_FALSE(port->Connected());
    }
    for (const std::string& event : feedback.Events) {
      EXPECT_NE(event.rfind("error:", 0), 0u) << "error box: " << event;
    }
    if (!sim) return;
    sim->Stop();
    if (HasFailure()) {
      // The simulator's traffic, to see what the console sent and what came back.
      const QStringList lines = sim->Output().split(QLatin1Char('\n'));
      std::cout << "--- simulator output (last lines)\n"
                << lines.mid(std::max<qsizetype>(0, lines.size() - 60)).join(QLatin1Char('\n')).toStdString()
                << "\n";
    }
  }

  // Starts the simulator with `simArgs`, then the window with the simulator's line in its port
  // list, sets the console's line to the rate item `rateIndex` (-1: the 9600 it starts with)
  // and picks the port as the operator does.
  void Connect(const QStringList& simArgs = {}, int rateIndex = -1) {
    sim = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), simArgs);
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    port = std::make_unique<QtComPort>(QStringList{sim->PtyPath()});
    form = std::make_unique<TForm1>(*port, feedback);
    if (rateIndex >= 0) {
      form->ComboBox2->SetItemIndex(rateIndex);
      Click(&TForm1::ComboBox2Click);
    }
    const int index = form->ComboBox1->findText(sim->PtyPath());
    ASSERT_GE(index, 0) << "the simulator's line is not listed";
    form->ComboBox1->SetItemIndex(index);
    Click(&TForm1::ComboBox1Click);
    ASSERT_TRUE(port->Connected()) << Events();
    ASSERT_TRUE(feedback.Events.empty()) << Events();
  }

  // Runs a handler as its event does, under the default error handler.
  void Click(Handler handler) {
    form->Guarded([&] { (form.get()->*handler)(nullptr); });
  }

  void StartSurvey(const QString& number = QStringLiteral("001")) {
    form->MaskEdit1->SetEditText(number);
    Click(&TForm1::Button1Click);
    ASSERT_TRUE(form->Engine.SurveyActive) << Events();
  }

  // Every value of the device is on show.
  bool DisplayFilled() const {
    return !form->Edit1->text().isEmpty() && !form->Edit2->text().isEmpty() && !form->Edit3->text().isEmpty() &&
           (form->RadioButton5->isChecked() || form->RadioButton6->isChecked()) &&
           (form->RadioButton3->isChecked() || form->RadioButton4->isChecked()) && !form->Label6->text().isEmpty();
  }

  bool DisplayEmpty() const {
    return form->Edit1->text().isEmpty() && form->Edit2->text().isEmpty() && form->Edit3->text().isEmpty() &&
           !form->RadioButton3->isChecked() && !form->RadioButton4->isChecked() &&
           !form->RadioButton5->isChecked() && !form->RadioButton6->isChecked() && form->Label6->text().isEmpty();
  }

  // Waits, serving both sides, until the simulator reports `key` as `value`.
  bool WaitForSim(const QString& key, const QString& value, int milliseconds = 3000) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
      if (sim->Status().value(key) == value) return true;
      Idle(20);
    }
    return false;
  }

  int SimCounter(const QString& name) { return sim->Status().value(QStringLiteral("counters.") + name).toInt(); }

  // The search has run to its end, with or without a number.
  bool SearchOver() const { return !form->Timer4->Enabled() && !form->Engine.SurveyActive; }

  std::string Events() const {
    std::string text;
    for (const std::string& event : feedback.Events) text += "[" + event + "] ";
    return text;
  }

  std::string Panels() const {
    QStringList panels;
    for (int i = 0; i < StatusBar::kPanelCount; ++i) panels << form->StatusBar1->PanelText(i);
    return panels.join(QLatin1Char('|')).toStdString();
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<QtComPort> port;
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
};

TEST_F(EndToEndTest, ClosingTheWindowDuringASurveyReleasesEverythingAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartSurvey());
  ASSERT_TRUE(WaitUntil([&] { return form->Engine.ReplyCount > 3; }, 5000));

  QElapsedTimer clock;
  clock.start();
  form->close();
  EXPECT_FALSE(port->Connected());
  form.reset();
  port.reset();
  const qint64 closedMs = clock.elapsed();
  RecordProperty("close_ms", static_cast<int>(closedMs));
  EXPECT_LT(closedMs, 200);
}

TEST_F(EndToEndTest, ASurveyShowsTheDeviceWithinTwoRotationsAndCountsTheExchange) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartSurvey());

  // Counted in requests rather than seconds: each value is polled once per rotation.
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled() || form->Engine.RequestCount > 2 * kRotation; }, 15000));
  ASSERT_TRUE(DisplayFilled()) << "after " << form->Engine.RequestCount << " requests";
  EXPECT_NEAR(Reading(form->Edit1), 40, 1);
  EXPECT_NEAR(Reading(form->Edit2), 42, 1);
  EXPECT_NEAR(Reading(form->Edit3), 41, 1);
  EXPECT_TRUE(form->RadioButton5->isChecked());  // starter on
  EXPECT_TRUE(form->RadioButton4->isChecked());  // remote control
  EXPECT_EQ(form->Label6->text(), "100");
  EXPECT_FALSE(form->CheckBox1->isChecked());
  EXPECT_FALSE(form->CheckBox2->isChecked());
  EXPECT_EQ(form->Label7->text(), "");
  EXPECT_EQ(form->GroupBox1->title(), "");
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->Button5->isEnabled());

  // Let one more full rotation pass: every request is answered before the next goes out.
  const int target = form->Engine.RequestCount + kRotation;
  ASSERT_TRUE(WaitUntil([&] { return form->Engine.RequestCount >= target && form->Engine.ReplyCount >= target; }, 15000))
      << Panels() << " errors " << form->Engine.ErrorCount;
  EXPECT_EQ(form->Engine.ErrorCount, 0);
  const std::string panels = Panels();
  const std::string expected = "Requests|" + std::to_string(form->Engine.RequestCount) + "|Replies|" +
                               std::to_string(form->Engine.ReplyCount) + "|Errors|0";
  EXPECT_EQ(panels, expected);
  EXPECT_GE(SimCounter(QStringLiteral("replies")), form->Engine.ReplyCount);
  EXPECT_EQ(SimCounter(QStringLiteral("bad")), 0);
}

TEST_F(EndToEndTest, ASilentDeviceIsReportedAndTheDisplayComesBackWithIt) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartSurvey());
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled(); }, 10000));

  ASSERT_EQ(sim->Command(QStringLiteral("silent on")), "ok silent on");
  ASSERT_TRUE(WaitUntil([&] { return form->Label7->text() == kNoConnection; }, 10000)) << Panels();
  EXPECT_TRUE(DisplayEmpty());
  EXPECT_GE(form->Engine.ErrorCount, 6);
  EXPECT_TRUE(form->Engine.SurveyActive);  // the survey goes on polling

  ASSERT_EQ(sim->Command(QStringLiteral("silent off")), "ok silent off");
  ASSERT_TRUE(WaitUntil([&] { return form->Label7->text().isEmpty(); }, 5000)) << Panels();
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled(); }, 10000));
  EXPECT_EQ(form->Label7->text(), "");
  EXPECT_EQ(form->Label6->text(), "100");
}

TEST_F(EndToEndTest, AnOverCurrentAlarmBlinksBlocksTheStarterAndClearsWhenTheCurrentFalls) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartSurvey());
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled() && form->Button2->isEnabled(); }, 10000));

  // Every phase now carries more than the setting allows.
  ASSERT_EQ(sim->Command(QStringLiteral("protection 30")), "ok protection 30");
  ASSERT_TRUE(WaitUntil([&] { return form->CheckBox2->isChecked(); }, 10000));
  const QRegularExpression phases(QStringLiteral("^Phase A-(\\d+)   Phase B-(\\d+)   Phase C-(\\d+)$"));
  const QRegularExpressionMatch match = phases.match(form->Label8->text());
  ASSERT_TRUE(match.hasMatch()) << form->Label8->text().toStdString();
  EXPECT_NEAR(match.captured(1).toInt(), 40, 1);
  EXPECT_NEAR(match.captured(2).toInt(), 42, 1);
  EXPECT_NEAR(match.captured(3).toInt(), 41, 1);
  EXPECT_EQ(form->Label9->text(), "Current emergency value");
  EXPECT_FALSE(form->CheckBox1->isChecked());

  // The caption blinks: shown, emptied, shown again; the starter stays blocked meanwhile.
  std::vector<QString> captions{form->GroupBox1->title()};
  bool starterBlocked = true;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (form->GroupBox1->title() != captions.back()) captions.push_back(form->GroupBox1->title());
        starterBlocked = starterBlocked && !form->Button2->isEnabled();
        const auto shown = std::count(captions.begin(), captions.end(), QStringLiteral("EMERGENCY"));
        return shown >= 2 && captions.size() >= 3;
      },
      10000));
  for (const QString& caption : captions) EXPECT_TRUE(caption.isEmpty() || caption == "EMERGENCY") << caption.toStdString();
  EXPECT_TRUE(starterBlocked);
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_EQ(form->Label6->text(), "30");

  // The current back under the setting: the alarm clears and the starter can be started again.
  ASSERT_EQ(sim->Command(QStringLiteral("protection 100")), "ok protection 100");
  ASSERT_TRUE(WaitUntil([&] { return !form->CheckBox2->isChecked() && form->Button2->isEnabled(); }, 10000));
  EXPECT_FALSE(form->OvercurrentAlarm);
}

TEST_F(EndToEndTest, StarterCommandsAndANewProtectionCurrentReachTheDevice) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartSurvey());
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled() && form->Button3->isEnabled(); }, 10000));

  Click(&TForm1::Button3Click);
  ASSERT_TRUE(WaitForSim(QStringLiteral("device.starter"), QStringLiteral("off")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return form->RadioButton6->isChecked() && Reading(form->Edit1) <= 1 && Reading(form->Edit2) <= 1 &&
               Reading(form->Edit3) <= 1;
      },
      10000));
  EXPECT_FALSE(form->RadioButton5->isChecked());

  Click(&TForm1::Button2Click);
  ASSERT_TRUE(WaitForSim(QStringLiteral("device.starter"), QStringLiteral("on")));
  ASSERT_TRUE(WaitUntil([&] { return form->RadioButton5->isChecked() && Reading(form->Edit2) >= 41; }, 10000));

  form->MaskEdit2->setText(QStringLiteral("150"));
  feedback.Clear();
  Click(&TForm1::Button5Click);
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"beep:warning"});
  ASSERT_TRUE(WaitForSim(QStringLiteral("device.protection"), QStringLiteral("150")));
  ASSERT_TRUE(WaitUntil([&] { return form->Label6->text() == "150"; }, 10000));
  EXPECT_EQ(form->Engine.ErrorCount, 0);  // commands are not waited for, and every poll was answered

  // In local control the window takes the commands away.
  ASSERT_EQ(sim->Command(QStringLiteral("mode local")), "ok mode local");
  ASSERT_TRUE(WaitUntil([&] { return form->RadioButton3->isChecked(); }, 10000));
  EXPECT_FALSE(form->RadioButton4->isChecked());
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->Button5->isEnabled());
}

TEST_F(EndToEndTest, NumberSearchFindsTheDeviceAt37) {
  ASSERT_NO_FATAL_FAILURE(Connect({QStringLiteral("--number"), QStringLiteral("37")}));
  Click(&TForm1::Button6Click);
  ASSERT_TRUE(form->Engine.SurveyActive) << Events();

  ASSERT_TRUE(WaitUntil([&] { return SearchOver(); }, 30000)) << Panels();
  EXPECT_EQ(form->MaskEdit3->text(), "37");
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"beep:warning"});
  EXPECT_EQ(form->Engine.RequestCount, 37);
  EXPECT_EQ(form->Engine.ReplyCount, 1);
  EXPECT_EQ(Panels(), "Requests|37|Replies|1|Errors|0");
  EXPECT_EQ(SimCounter(QStringLiteral("other-number")), 36);
  EXPECT_EQ(SimCounter(QStringLiteral("replies")), 1);
}

TEST_F(EndToEndTest, NumberSearchAtTheWrongLineRateEndsWithoutANumber) {
  // The console's line at 19200 (the shortest probe interval), the device at 9600.
  ASSERT_NO_FATAL_FAILURE(Connect({}, kRateIndex19200));
  Click(&TForm1::Button6Click);
  EXPECT_EQ(form->Timer4->Interval(), 50);

  ASSERT_TRUE(WaitUntil([&] { return SearchOver(); }, 60000)) << Panels();
  EXPECT_EQ(feedback.Events,
            (std::vector<std::string>{"beep:error", "message: Change speed", "message: Repeat request"}));
  EXPECT_EQ(form->Engine.RequestCount, 255);
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  EXPECT_EQ(form->MaskEdit3->text(), "");
  EXPECT_EQ(SimCounter(QStringLiteral("wrong-rate")), 255);
  EXPECT_EQ(SimCounter(QStringLiteral("replies")), 0);
}

TEST_F(EndToEndTest, ANewNumberIsFoundByTheNextSearch) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  form->MaskEdit1->SetEditText(QStringLiteral("001"));
  form->MaskEdit3->setText(QStringLiteral("42"));
  Click(&TForm1::Button7Click);
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"beep:warning"});
  ASSERT_TRUE(WaitForSim(QStringLiteral("device.number"), QStringLiteral("42")));

  feedback.Clear();
  Click(&TForm1::Button6Click);
  ASSERT_TRUE(WaitUntil([&] { return SearchOver(); }, 30000)) << Panels();
  EXPECT_EQ(form->MaskEdit3->text(), "42");
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"beep:warning"});
  EXPECT_EQ(Panels(), "Requests|42|Replies|1|Errors|0");
}

TEST_F(EndToEndTest, ANewLineSpeedServesTheSurveyOnlyAtThatRate) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  form->ComboBox3->SetItemIndex(kRateIndex19200);
  Click(&TForm1::ComboBox3Click);
  form->MaskEdit1->SetEditText(QStringLiteral("001"));
  Click(&TForm1::Button8Click);
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"beep:warning"});
  ASSERT_TRUE(WaitForSim(QStringLiteral("device.rate"), QStringLiteral("19200")));

  // The console's line still runs at 9600: the device hears nothing.
  ASSERT_NO_FATAL_FAILURE(StartSurvey());
  ASSERT_TRUE(WaitUntil([&] { return form->Label7->text() == kNoConnection; }, 10000)) << Panels();
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  // The last request is still on its way over the line for a moment.
  EXPECT_TRUE(WaitUntil([&] { return SimCounter(QStringLiteral("wrong-rate")) >= 7; }, 2000));

  // The operator switches the console's line to the new rate while the survey runs.
  form->ComboBox2->SetItemIndex(kRateIndex19200);
  Click(&TForm1::ComboBox2Click);
  EXPECT_EQ(port->BaudRate(), 19200);
  ASSERT_TRUE(WaitUntil([&] { return form->Label7->text().isEmpty(); }, 5000)) << Panels();
  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled(); }, 10000));
  EXPECT_EQ(form->Label6->text(), "100");
}

TEST_F(EndToEndTest, RepliesInPiecesAndNoiseBetweenFramesAreStillShown) {
  ASSERT_NO_FATAL_FAILURE(Connect({QStringLiteral("--seed"), QStringLiteral("7")}));
  ASSERT_TRUE(sim->Command(QStringLiteral("fault split 1")).startsWith("ok"));
  ASSERT_TRUE(sim->Command(QStringLiteral("fault garbage 1")).startsWith("ok"));
  ASSERT_NO_FATAL_FAILURE(StartSurvey());

  ASSERT_TRUE(WaitUntil([&] { return DisplayFilled() || form->Engine.RequestCount > 2 * kRotation; }, 15000));
  ASSERT_TRUE(DisplayFilled()) << "after " << form->Engine.RequestCount << " requests";
  const int target = form->Engine.RequestCount + kRotation;
  ASSERT_TRUE(WaitUntil([&] { return form->Engine.RequestCount >= target; }, 15000));
  EXPECT_NEAR(Reading(form->Edit1), 40, 1);
  EXPECT_EQ(form->Label6->text(), "100");
  EXPECT_EQ(form->Engine.ErrorCount, 0) << Panels();

  // The faults did happen: every reply came in two pieces with noise beside it (once the
  // request written last has crossed the line).
  ASSERT_TRUE(WaitUntil([&] { return SimCounter(QStringLiteral("replies")) >= 2 * kRotation; }, 2000));
  const QHash<QString, QString> status = sim->Status();
  const int replies = status.value(QStringLiteral("counters.replies")).toInt();
  EXPECT_GE(replies, 2 * kRotation);
  EXPECT_EQ(status.value(QStringLiteral("counters.split")).toInt(), replies);
  EXPECT_EQ(status.value(QStringLiteral("counters.garbage")).toInt(), replies);
}

}  // namespace
}  // namespace veltor::test
