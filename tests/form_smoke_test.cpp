/*
 * Checks that a newly built window carries its title and keeps Timer2 disabled, interval 220.
 */
#include "support/form_fixture.h"

namespace veltor::test {
namespace {

TEST_F(FormTest, WindowBuildsWithItsTimersDisabled) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltor"));
  EXPECT_FALSE(form->Timer2->Enabled());
  EXPECT_EQ(form->Timer2->Interval(), 220);
}

}  // namespace
}  // namespace veltor::test
