#pragma once
// Creates the one Qt application of a test binary before the first test.
#include <gtest/gtest.h>

#include "platform/ui/GuiApplication.h"

namespace ui::testing {
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureGuiApplication(); }
};
inline ::testing::Environment* const kGuiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace ui::testing
