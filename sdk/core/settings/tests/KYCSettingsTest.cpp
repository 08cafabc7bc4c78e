/*
 * Checks the settings' defaults, their archive round trip, the applying of remote values and reads
 * that overlap with it. Most comparisons go through switches(), which flattens a settings object
 * into one JSON value, and defaults(), the same shape for untouched settings. A test edits a copy
 * of the expected value at the places it means to change, so an unexpected change to any other
 * switch also fails it. Reports raised while remote values are applied are collected by
 * ReportCapture.
 */
#include "sdk/core/settings/KYCSettings.h"

#include "platform/foundation/KeyedArchive.h"
#include "sdk/core/extensions/QVErrorReport.h"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;

namespace {

// Every switch as one comparable value.
json switches(KYCSettings& s) {
    // Reading the chat, document and liveness values creates those sub-records, so a test that
    // expects null for one in the archive must archive before calling this on the same settings.
    return {{"remote", s.isRemoteControlled()},
            {"loaded", s.isLoaded()},
            {"debug", s.debug()},
            {"url", s.pellixServiceUrl() ? json(*s.pellixServiceUrl()) : json(nullptr)},
            {"chat",
             {s.chat().reportNetworkState(), s.chat().quickStart(), s.chat().startFromTop(), s.chat().showCloseAction(),
              s.chat().bottomSpaceMode()}},
            {"document", s.document().isAutoCaptureDisabled()},
            {"liveness",
             {s.liveness().isFaceTrackingDisabled(), s.liveness().isLiveness3dDisabled(),
              s.liveness().liveness3dSkipIntro(), s.liveness().liveness3dTheme()}}};
}

json defaults() {
    // Positions in the arrays must follow switches(): in "chat" index 1 is quickStart and index 4
    // the bottom space mode, in "liveness" index 3 is the theme.
    return {{"remote", true},
            {"loaded", false},
            {"debug", json::object()},
            {"url", nullptr},
            {"chat", {true, true, false, false, 2}},
            {"document", false},
            {"liveness", {false, false, false, 1}}};
}

// Replaces the error report handler for as long as it lives and puts the previous one back at the
// end of its scope. The handler captures this, so the object must stay where it was made; messages
// is declared first so that it exists before the handler can be called.
struct ReportCapture {
    std::vector<std::string> messages;
    QVErrorReportHandler previous = qv_setErrorReportHandler(
        [this](const auto&, const std::string& m, const auto&, int, const auto&) { messages.push_back(m); });
    ~ReportCapture() { qv_setErrorReportHandler(previous); }
};

}  // namespace

TEST(KYCSettings, NewSettingsHaveTheDefaults) {
    auto s = KYCSettings::create();
    EXPECT_EQ(switches(*s), defaults());
    bool called = false;
    auto adjusted = KYCSettings::create([&](KYCSettings& x) {
        called = true;
        x.chat().setQuickStart(false);
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(adjusted->chat().quickStart());
}

// Each switch gets a value other than its default (mode 0 instead of 2, theme 0 instead of 1), so
// a key lost on either side of the round trip shows up as a default in the restored settings.
TEST(KYCSettings, KeyedArchiveRoundTripsEverySwitchButIsLoaded) {
    auto s = KYCSettings::create([](KYCSettings& x) {
        x.setIsRemoteControlled(false);
        x.setIsLoaded(true);
        x.setDebugValue(KYCSettings::kDebugSimulateUploadWithoutSocket, true);
        x.setPellixServiceUrl("https://api.example");
        x.chat().setReportNetworkState(false);
        x.chat().setQuickStart(false);
        x.chat().setStartFromTop(true);
        x.chat().setShowCloseAction(true);
        x.chat().setBottomSpaceMode(0);
        x.document().setAutoCaptureDisabled(true);
        x.liveness().setFaceTrackingDisabled(true);
        x.liveness().setLiveness3dDisabled(true);
        x.liveness().setLiveness3dSkipIntro(true);
        x.liveness().setLiveness3dTheme(0);
    });
    const json archive = s->archived();
    EXPECT_EQ(archive["_chat"]["_bottomSpaceMode"], 0);
    EXPECT_EQ(archive["_liveness"]["_liveness3dTheme"], 0);
    EXPECT_FALSE(archive.contains("_isLoaded"));

    foundation::KeyedArchiver coder;
    s->encodeWithCoder(coder);
    const auto unarchiver = foundation::KeyedUnarchiver::fromData(coder.data());
    ASSERT_TRUE(unarchiver);
    KYCSettings restored(*unarchiver);
    json expected = switches(*s);
    // The source had isLoaded set to true, but the archive does not carry it, so the restored
    // settings start again from false.
    expected["loaded"] = false;
    EXPECT_EQ(switches(restored), expected);
    EXPECT_TRUE(restored.debugFlag(KYCSettings::kDebugSimulateUploadWithoutSocket));
}

// Encoding adds to the record it is given rather than replacing it, so the unrelated "host" entry
// must survive.
TEST(KYCSettings, EncodingIntoAPlainRecordKeepsOtherKeysAndAddsEverySwitch) {
    auto s = KYCSettings::create([](KYCSettings& x) { x.setPellixServiceUrl("https://api.example"); });
    json record = {{"host", "kept"}};
    s->encodeWithCoder(record);
    json expected = s->archived();
    expected["host"] = "kept";
    EXPECT_EQ(record, expected);
}

TEST(KYCSettings, SubRecordNeverReadIsArchivedAsNoneAndRestoresAsDefault) {
    auto s = KYCSettings::create();
    // Going through document() creates that sub-record alone; the chat and liveness ones stay
    // uncreated up to the archiving on the next line.
    s->document().setAutoCaptureDisabled(true);
    const json archive = s->archived();
    EXPECT_TRUE(archive["_chat"].is_null());
    EXPECT_TRUE(archive["_liveness"].is_null());
    EXPECT_TRUE(archive["_document"].is_object());
    KYCSettings restored(archive);
    EXPECT_TRUE(restored.document().isAutoCaptureDisabled());
    EXPECT_EQ(switches(restored)["chat"], defaults()["chat"]);
}

TEST(KYCSettings, DecodingTakesOnlyPresentKeysOfTheRightKind) {
    // Kinds are not converted when decoding: the text "1" is no integer and the number 1 is no
    // boolean, so both keep their defaults, while the valid _quickStart next to them is still
    // taken.
    const json archive = {{"_isRemoteControlled", "no"},
                          {"_debug", 5},
                          {"_pellixServiceUrl", 7},
                          {"_chat", {{"_quickStart", false}, {"_bottomSpaceMode", "1"}, {"_startFromTop", 1}}},
                          {"_liveness", {{"_liveness3dTheme", 0}}}};
    KYCSettings restored(archive);
    json expected = defaults();
    expected["chat"][1] = false;
    expected["liveness"][3] = 0;
    EXPECT_EQ(switches(restored), expected);
    // An archive that is not an object at all also gives plain defaults. Dereferencing the
    // unique_ptr supplies the modifiable lvalue that switches() needs, and the temporary lives
    // until the comparison is done.
    EXPECT_EQ(switches(*std::make_unique<KYCSettings>(json::array())), defaults());
}

TEST(KYCSettings, RemoteConfigurationTable) {
    struct Case {
        const char* name;
        bool remoteControlled;
        bool hostDisabledAutoCapture;
        const char* conf;
        json expectedChanges;  // members of switches() that differ from the defaults
        bool reported;
    };
    // Unlike archive decoding, remote values are converted: the text "0" gives theme 0, 1.7 gives
    // mode 1, "NO" gives false and "yes" true, while "abc", -1, theme 2 and mode 3 leave the
    // defaults. isLoaded becomes true in every case, including the two that report an error.
    const std::vector<Case> cases = {
        {"empty", true, false, R"({})", {{"loaded", true}}, false},
        {"every general switch",
         true,
         false,
         R"({"pellixServiceUrl":"https://api.x","general":{"documentAutoCaptureDisabled":true,"livenessFaceTrackingDisabled":true,
            "liveness3dDisabled":true,"liveness3dSkipIntro":true,"liveness3dTheme":0,"chatReportNetworkState":false,
            "chatQuickStart":false,"chatStartFromTop":true,"chatShowCloseAction":true,"chatBottomSpaceMode":1}})",
         {{"loaded", true},
          {"url", "https://api.x"},
          {"chat", {false, false, true, true, 1}},
          {"document", true},
          {"liveness", {true, true, true, 0}}},
         false},
        {"not remote controlled: only the address",
         false,
         false,
         R"({"pellixServiceUrl":"https://api.x","general":{"chatQuickStart":false,"liveness3dTheme":0}})",
         {{"remote", false}, {"loaded", true}, {"url", "https://api.x"}},
         false},
        {"only-on switch never switches back",
         true,
         true,
         R"({"general":{"documentAutoCaptureDisabled":false}})",
         {{"loaded", true}, {"document", true}},
         false},
        {"out of range integers ignored",
         true,
         false,
         R"({"general":{"liveness3dTheme":2,"chatBottomSpaceMode":3}})",
         {{"loaded", true}},
         false},
        {"negative and non-numeric ignored",
         true,
         false,
         R"({"general":{"liveness3dTheme":-1,"chatBottomSpaceMode":"abc"}})",
         {{"loaded", true}},
         false},
        {"numeric text and booleans as text",
         true,
         false,
         R"({"general":{"liveness3dTheme":"0","chatBottomSpaceMode":1.7,"chatQuickStart":"NO","chatStartFromTop":"yes"}})",
         {{"loaded", true}, {"liveness", {false, false, false, 0}}, {"chat", {true, false, true, false, 1}}},
         false},
        {"address that is not text ignored", true, false, R"({"pellixServiceUrl":5})", {{"loaded", true}}, false},
        {"general that is a number raises after the address",
         true,
         false,
         R"({"pellixServiceUrl":"https://api.x","general":3})",
         {{"loaded", true}, {"url", "https://api.x"}},
         true},
        {"switch that is an object stops the rest",
         true,
         false,
         R"({"general":{"documentAutoCaptureDisabled":true,"liveness3dDisabled":{"a":1},"chatQuickStart":false}})",
         {{"loaded", true}, {"document", true}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = KYCSettings::create([&](KYCSettings& x) {
            x.setIsRemoteControlled(c.remoteControlled);
            if (c.hostDisabledAutoCapture) x.document().setAutoCaptureDisabled(true);
        });
        // Installed after the settings are made, and afresh for each case, so the count covers
        // only what this applying reports.
        ReportCapture reports;
        s->applyRemoteConfiguration(json::parse(c.conf));
        json expected = defaults();
        // A listed member is replaced as a whole, so a case that changes one chat value still has
        // to spell out all five.
        for (const auto& [k, v] : c.expectedChanges.items()) expected[k] = v;
        EXPECT_EQ(switches(*s), expected);
        // A fatal assertion, because the next check reads messages[0].
        ASSERT_EQ(reports.messages.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the rest of the message open.
            EXPECT_EQ(reports.messages[0].rfind("An exception occurred during applying of remote settings: {", 0), 0u)
                << reports.messages[0];
        }
    }
}

// The reader's chat() call may be the one that creates the sub-record, so creation as well as
// reading can overlap with the applying.
TEST(KYCSettings, ApplyingWhileAnotherThreadReadsIsSafe) {
    auto s = KYCSettings::create();
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            (void)s->chat().quickStart();
            (void)s->pellixServiceUrl();
            (void)s->debug();
        }
    });
    for (int i = 0; i < 200; ++i)
        s->applyRemoteConfiguration(
            {{"pellixServiceUrl", "u" + std::to_string(i)}, {"general", {{"chatQuickStart", i % 2 == 0}}}});
    // The reader uses s by reference and a std::thread must be joined before it is destroyed, so
    // this comes before the end of the test. The last pass has i = 199, hence "u199".
    reader.join();
    EXPECT_EQ(s->pellixServiceUrl(), "u199");
}
