// A chip at 0x1B behind an opened fake bridge: what the transfers work on.
#pragma once

#include "fake_bridge.h"

#include <gtest/gtest.h>

class OpenChipTest : public testing::Test {
  protected:
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        chip = &fake.AddChip(0x1B);
        open = fake.Opened();
    }

    FakeBridge fake;
    OpenChip open;
    FakeChip* chip = nullptr;
};
