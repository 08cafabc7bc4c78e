/*
 * Registers fake classes in the runtime registry under the plug-in names and checks what
 * QVPluginLookup finds and what the facade's tracker slot then takes. A lookup for a class
 * succeeds only if the name is registered and the class meets the contract; binding depends on the
 * same conditions and hands the shared tracker the theme's outline colour. Registry, slot and
 * plug-in folder are process-wide, so TearDown clears them after each test.
 */
#include "sdk/core/facade/QVPluginLookup.h"

#include "contracts/QVLiveness3DProtocol.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Color.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/facade/tests/FakeDocumentTracker.h"
#include "sdk/core/theme/KYCColorConfig.h"

#include <gtest/gtest.h>

namespace {

// Conforms by deriving from both the registry's class template and the contract. It hands out no
// controller, as no test here asks for one.
class FakeLivenessClass final : public runtime::ClassOf<runtime::Object>, public QVLiveness3DProtocolClass {
public:
    FakeLivenessClass() : ClassOf(kQVLiveness3DVCClassName) {}
    bool canProcess() override { return true; }
    std::shared_ptr<QVLiveness3DProtocol> controllerWithDelegate(std::weak_ptr<QVLiveness3DDelegate>) override {
        return nullptr;
    }
};

// Implements no contract. It serves as a wrong class under a plug-in name and as a wrong object
// offered to the tracker slot.
class Plain final : public runtime::Object {};

class QVPluginLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty plug-in folder: only what a test registers exists.
        runtime::PluginLoader::setDirectory(std::filesystem::path(QV_BINARY_DIR) / "no-such-plugin-folder");
        QVFacade::configureForApplicant("a", "t", "en", "", "h");
    }
    void TearDown() override {
        // All three names are unregistered whichever test ran, so no fake class carries over.
        for (const char* name : {kQVDocumentTrackerClassName, kQVLiveness3DVCClassName, kQVLiveness3DDummyClassName})
            runtime::Registry::shared().unregisterClass(name);
        QVFacade::setDocumentTracker(nullptr);
        runtime::PluginLoader::setDirectory(std::nullopt);
    }
};

}  // namespace

TEST_F(QVPluginLookupTest, WithoutPluginsEveryLookupAnswersNone) {
    EXPECT_FALSE(QVPluginLookup::isLiveness3DPluginPresent());
    EXPECT_FALSE(QVPluginLookup::liveness3DScreenClass());
    EXPECT_FALSE(QVPluginLookup::documentTrackerClass());
    EXPECT_FALSE(QVFacade::bindDocumentTracker());
    EXPECT_FALSE(QVFacade::documentTracker());
}

TEST_F(QVPluginLookupTest, ClassesFoundByNameOnlyWhenTheyConform) {
    runtime::Registry::shared().registerClass(std::make_shared<runtime::ClassOf<Plain>>(kQVLiveness3DDummyClassName));
    runtime::Registry::shared().registerClass(std::make_shared<runtime::ClassOf<Plain>>(kQVDocumentTrackerClassName));
    runtime::Registry::shared().registerClass(std::make_shared<FakeLivenessClass>());
    EXPECT_TRUE(QVPluginLookup::isLiveness3DPluginPresent());
    ASSERT_TRUE(QVPluginLookup::liveness3DScreenClass());
    EXPECT_TRUE(QVPluginLookup::liveness3DScreenClass()->canProcess());
    EXPECT_FALSE(QVPluginLookup::documentTrackerClass());  // the name exists, the contract does not
    EXPECT_FALSE(QVFacade::bindDocumentTracker());
}

TEST_F(QVPluginLookupTest, BindingTheTrackerHandsItTheOutlineColour) {
    auto cls = std::make_shared<FakeTrackerClass>();
    runtime::Registry::shared().registerClass(cls);
    auto theme = std::make_shared<KYCColorConfig>();
    theme->setDarkPowderBlue(ui::Color::greenColor());
    // The theme has to be configured before the bind, since the colour handed over comes from the
    // configuration in force at that moment.
    QVFacade::configureForApplicant("a", "t", "en", "", "h", theme);
    ASSERT_TRUE(QVFacade::bindDocumentTracker());
    EXPECT_EQ(QVFacade::documentTracker(), cls->shared);
    EXPECT_EQ(cls->shared->color, ui::Color::greenColor());

    QVFacade::configureForApplicant("b", "t", "en", "", "h");  // configure leaves the slot alone
    EXPECT_EQ(QVFacade::documentTracker(), cls->shared);
}

TEST_F(QVPluginLookupTest, TrackerSlotRefusesNonConformingObjectsAndEmptiesWithNone) {
    auto tracker = std::make_shared<FakeTracker>();
    QVFacade::setDocumentTracker(tracker);
    EXPECT_EQ(QVFacade::documentTracker(), tracker);
    // A refused object leaves the earlier tracker in place; null is what empties the slot.
    QVFacade::setDocumentTracker(std::make_shared<Plain>());
    EXPECT_EQ(QVFacade::documentTracker(), tracker);
    QVFacade::setDocumentTracker(nullptr);
    EXPECT_FALSE(QVFacade::documentTracker());
}
