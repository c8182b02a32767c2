#include <gtest/gtest.h>

#include "protocol/frame_codec.h"

namespace veltor {
namespace {

TEST(ComputeCrc, StandardCheckValue) { EXPECT_EQ(ComputeCrc("313233343536373839"), "B581"); }

}  // namespace
}  // namespace veltor
