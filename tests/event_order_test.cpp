// The order in which the window's boxes and everything else that follows the engine learn of an
// event: every observer has the event before a box opens, and the events that come while a box
// is open (its own event loop runs) reach them in the order they happened.

#include <string>
#include <vector>

#include "history/journal.h"
#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

class EventOrderTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    journal.Attach(form->Engine);  // after the window, as the program does
    form->Keeper.Watcher().SetInterval(20);
    form->Keeper.Watcher().SetOpenProbe([](const QString&) { return true; });
  }

  std::vector<std::string> Journalled() const {
    std::vector<std::string> lines;
    for (const JournalEntry& entry : journal.Entries()) {
      lines.push_back(std::string(JournalKindName(entry.Kind)) + ": " + entry.Text.toStdString());
    }
    return lines;
  }

  Journal journal{QString()};
};

TEST_F(EventOrderTest, APulledConverterIsJournalledBeforeTheBoxAndAReturnUnderTheBoxStands) {
  port.IsOpen = false;
  form->Guarded([&] { form->ComboBox1Click(nullptr); });  // the keeper knows the adapter
  StartSurvey("007");
  form->Timer2Timer(nullptr);

  // The operator leaves "Port emergency turn-off" open while the converter is plugged in again:
  // the box's own event loop reopens it and the survey goes on under the box.
  Events atBox;
  feedback.OnEvent = [&] {
    atBox = Journalled();
    port.Ports = {"COM1", "COM2"};
    for (int i = 0; i < 100 && form->Edit4->text() != "Survey of present state is on"; ++i) Pump(10);
    Pump(250);
  };
  port.Ports = {"COM1"};
  port.Unplug();
  form->Timer2Timer(nullptr);
  feedback.OnEvent = nullptr;

  EXPECT_EQ(feedback.Events, Events{"message:Port emergency turn-off"});
  const std::string started = "survey: survey started (device 7, COM2, 9600 baud)";
  EXPECT_EQ(atBox, (Events{started, "port: port COM2 lost"}));
  EXPECT_EQ(Journalled(), (Events{started, "port: port COM2 lost", "port: port COM2 back, survey resumed"}))
      << "nothing told late, after the return";
  EXPECT_EQ(form->Engine.Link(), LinkState::Ok) << "the return stands once the box is closed";
  EXPECT_TRUE(form->Timer2->Enabled());
  EXPECT_EQ(form->Edit4->text(), "Survey of present state is on");
}

TEST_F(EventOrderTest, TheSearchsEndIsJournalledBeforeItsBoxesWhichKeepTheirOrder) {
  form->Button6Click(nullptr);
  form->Engine.SearchAddress = 255;  // every number asked
  Events atFirstBox;
  feedback.OnEvent = [&] {
    if (atFirstBox.empty()) atFirstBox = Journalled();
    Pump(20);  // each box runs its own event loop
  };
  form->Timer4Timer(nullptr);
  feedback.OnEvent = nullptr;

  EXPECT_EQ(feedback.Events, (Events{"beep:error", "message: Change speed", "message: Repeat request"}));
  ASSERT_FALSE(atFirstBox.empty());
  EXPECT_EQ(atFirstBox.back(), "search: number search ended: no device answered to numbers 1 to 255");
}

}  // namespace
}  // namespace veltor::test
