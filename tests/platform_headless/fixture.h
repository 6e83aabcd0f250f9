// Every headless test starts from empty records on a virtual clock at 1000 ms.
#pragma once

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/headless/headless.h"

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        backend = movra::platform::headless::Start();
        movra::platform::headless::ClearRecords();
        movra::platform::UseVirtualClock(true);
        movra::platform::SetVirtualTime(1000);
    }
    void TearDown() override { movra::platform::UseVirtualClock(false); }

    movra::platform::Backend* backend = nullptr;
};
