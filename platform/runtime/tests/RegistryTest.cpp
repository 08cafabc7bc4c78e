/*
 * Checks class lookup by name, instance creation through an interface, and which source wins when
 * the plug-in directory is chosen. File-scope registrars add three test classes, and the fixture's
 * tests look them up in the shared registry. The fixture overrides the plug-in directory around
 * each of its tests and clears the override afterwards. The directory test does without the
 * fixture because it sets and clears the override itself.
 */
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"

#include <gtest/gtest.h>

namespace {

// Unrelated to runtime::Object, so conformance depends on the concrete class having this as a
// second base, as Hello does and Silent does not.
struct Greeter {
    virtual ~Greeter() = default;
    virtual std::string greet() const = 0;
};
class Hello final : public runtime::Object, public Greeter {
public:
    std::string greet() const override { return "hello"; }
};
class Silent final : public runtime::Object {};
// Has no default constructor; the test expects create() to answer empty for such a class.
class NeedsArgument final : public runtime::Object {
public:
    explicit NeedsArgument(int) {}
};

// Classes of the host itself, registered like a plug-in's.
const runtime::Registrar kHello{std::make_shared<runtime::ClassOf<Hello>>("TestHello")};
const runtime::Registrar kSilent{std::make_shared<runtime::ClassOf<Silent>>("TestSilent")};
const runtime::Registrar kNeedsArgument{std::make_shared<runtime::ClassOf<NeedsArgument>>("TestNeedsArgument")};

}  // namespace

class RegistryTest : public testing::Test {
protected:
    // No plug-ins: only what this binary registers.
    void SetUp() override { runtime::PluginLoader::setDirectory("/nonexistent/plugins"); }
    void TearDown() override { runtime::PluginLoader::setDirectory(std::nullopt); }
};

TEST_F(RegistryTest, LooksClassesUpByNameAndChecksConformance) {
    ASSERT_TRUE(runtime::classNamed("TestHello"));
    EXPECT_EQ(runtime::classNamed("TestHello")->name(), "TestHello");
    const auto greeter = runtime::createInstance<Greeter>("TestHello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->greet(), "hello");
    EXPECT_TRUE(runtime::classNamed("TestSilent"));
    EXPECT_FALSE(runtime::createInstance<Greeter>("TestSilent"));  // exists, does not conform
    EXPECT_FALSE(runtime::classNamed("TestNeedsArgument")->create());
    EXPECT_FALSE(runtime::classNamed("TestMissing"));
    EXPECT_FALSE(runtime::createInstance<Greeter>("TestMissing"));
    EXPECT_FALSE(runtime::classConformingTo<Greeter>("TestHello"));  // the class object is not an instance
}

TEST_F(RegistryTest, RegisteringTheSameNameReplacesAndUnregisterRemoves) {
    auto& registry = runtime::Registry::shared();
    registry.registerClass(std::make_shared<runtime::ClassOf<Silent>>("TestSwap"));
    // Silent is no Greeter, so the instance requested next can exist only if this second
    // registration replaced the first.
    registry.registerClass(std::make_shared<runtime::ClassOf<Hello>>("TestSwap"));
    EXPECT_TRUE(runtime::createInstance<Greeter>("TestSwap"));
    registry.unregisterClass("TestSwap");
    EXPECT_FALSE(runtime::classNamed("TestSwap"));
    registry.registerClass(nullptr);  // ignored
}

TEST(PluginLoaderDirectory, HostOverridesTheEnvironmentWhichOverridesTheDefault) {
    const auto fallback = runtime::PluginLoader::defaultDirectory();
    EXPECT_EQ(fallback.filename(), "plugins");
    EXPECT_EQ(fallback.parent_path().filename(), "lib");  // beside the runtime library
    // Both variable and override are absent at first, then each stronger source is added while the
    // weaker one stays set, so every check proves precedence.
    unsetenv("QV_PLUGIN_DIR");
    EXPECT_EQ(runtime::PluginLoader::directory(), fallback);
    setenv("QV_PLUGIN_DIR", "/tmp/from-env", 1);
    EXPECT_EQ(runtime::PluginLoader::directory(), "/tmp/from-env");
    runtime::PluginLoader::setDirectory("/tmp/from-host");
    EXPECT_EQ(runtime::PluginLoader::directory(), "/tmp/from-host");
    runtime::PluginLoader::setDirectory(std::nullopt);
    unsetenv("QV_PLUGIN_DIR");
}
