// SPDX-License-Identifier: GPL-3.0-or-later
// LastBufferTime, what getSamplePosition answers from: nothing until a buffer
// was delivered, then that buffer's pair, and nothing again after a Clear
// (a new capture).
#include "drivers/common/buffer_time.h"

#include <gtest/gtest.h>

namespace echolad {
namespace {

TEST(LastBufferTime, AnswersOnlyAfterADeliveryOfTheCurrentCapture) {
    LastBufferTime last;
    ASIOSamples position{7, 7};
    ASIOTimeStamp time{7, 7};
    EXPECT_EQ(last.Answer(&position, &time), ASE_SPNotAdvancing);
    EXPECT_EQ(AsioToInt64(position), AsioToInt64(ASIOSamples{7, 7}));  // left alone

    const int64_t kPosition = (int64_t{5} << 32) + 512;  // both words in use
    const int64_t kNanos = (int64_t{3} << 32) + 99;
    last.Publish(kPosition, kNanos);
    ASSERT_EQ(last.Answer(&position, &time), ASE_OK);
    EXPECT_EQ(AsioToInt64(position), kPosition);
    EXPECT_EQ(AsioToInt64(time), kNanos);
    EXPECT_EQ(last.Answer(nullptr, nullptr), ASE_OK);
    EXPECT_EQ(last.Load().samplePosition, kPosition);

    last.Clear();
    EXPECT_EQ(last.Answer(&position, &time), ASE_SPNotAdvancing);
    EXPECT_EQ(last.Load().samplePosition, 0);
}

}  // namespace
}  // namespace echolad
