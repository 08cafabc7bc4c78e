/*
 * Checks the device facts that reports carry: the name table with fixed identifiers, the live
 * values against uname(), and the stored identifier against files in a temporary data folder. The
 * tests change process-wide state, an environment variable and the data folder, and clear it in
 * their last steps.
 */
#include "sdk/core/reporting/QVAddons.h"

#include "platform/foundation/FileLocations.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

TEST(QVAddons, ModelNames) {
    struct Case {
        const char* identifier;
        std::optional<std::string> simulatorModel;
        const char* expected;
    };
    // An absent simulator model and an empty one both count as none. A given model is looked up
    // and wrapped in "Simulator (...)"; an unknown one keeps its identifier there.
    const Case cases[] = {
        {"iPhone10,6", std::nullopt, "iPhone X (GSM)"},
        {"iPhone1,1", std::nullopt, "iPhone"},
        {"iPod7,1", std::nullopt, "iPod 6th Gen"},
        {"iPhone12,1", std::nullopt, "iPhone12,1"},  // not in the table
        {"x86_64", std::nullopt, "x86_64"},          // a PC here, not a simulator
        {"x86_64", std::string(), "x86_64"},
        {"i386", std::nullopt, "i386"},
        {"aarch64", std::nullopt, "aarch64"},
        {"x86_64", std::string("iPhone11,2"), "Simulator (iPhone XS)"},
        {"x86_64", std::string("iPhone99,9"), "Simulator (iPhone99,9)"},
        {"aarch64", std::string("iPad4,1"), "Simulator (iPad Air(WiFi))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv_modelNameFor(c.identifier, c.simulatorModel), c.expected)
            << c.identifier << " / " << c.simulatorModel.value_or("-");
    EXPECT_EQ(qv_modelTableName("x86_64"), "x86_64 Simulator");  // the table stays whole
    EXPECT_EQ(qv_modelTableName("iPad2,7"), "iPad Mini 1G (GSM+CDMA)");
}

TEST(QVAddons, DeviceIsTheRealMachine) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(qv_modelIdentifier(), info.machine);
    EXPECT_EQ(qv_systemDescription(), std::string(info.sysname) + " " + info.release);
    EXPECT_FALSE(qv_isSimulator());

    // The variable may be set in the caller's environment, which would change the first name
    // checked.
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    EXPECT_EQ(qv_modelName(), info.machine);
    setenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone10,3", 1);
    EXPECT_EQ(qv_modelName(), "Simulator (iPhone X (Global))");
    EXPECT_FALSE(qv_isSimulator());
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");

    EXPECT_TRUE(foundation::Uuid::parse(qv_identifierForVendor()));
    EXPECT_EQ(qv_identifierForVendor(), qv_identifierForVendor());
}

// The identifier lives in the data folder: a later launch reads what the first one made.
TEST(QVAddons, DeviceIdentifierIsKeptInTheDataFolder) {
    const auto root = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("vendor-id-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto earlier = root / "earlier";
    std::filesystem::create_directories(earlier);
    const std::string kept = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The newline is in the file but not in the expected value, so reading must leave it off.
    std::ofstream(earlier / kQVDeviceIdentifierFile) << kept << "\n";

    foundation::FileLocations::setDataDirectory(earlier);
    EXPECT_EQ(qv_identifierForVendor(), kept);

    // Nothing has created this folder, so the first call must make both it and the identifier
    // file.
    foundation::FileLocations::setDataDirectory(root / "first-launch");
    const std::string made = qv_identifierForVendor();
    EXPECT_TRUE(foundation::Uuid::parse(made));
    EXPECT_EQ(qv_identifierForVendor(), made);
    const auto file = root / "first-launch" / kQVDeviceIdentifierFile;
    std::string stored;
    std::getline(std::ifstream(file), stored);
    EXPECT_EQ(stored, made);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the nine permission bits: 0600 is read and write for the owner, nothing for
    // group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The override goes before the folder does, so later calls do not look in a removed folder.
    foundation::FileLocations::setDataDirectory(std::nullopt);
    std::filesystem::remove_all(root);
}
