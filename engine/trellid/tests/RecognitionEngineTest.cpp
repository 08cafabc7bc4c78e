// The engine over the shipped bundles in their three forms.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/trellid/RecognitionEngine.h"
#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/SessionSettings.h"
#include "engine/trellid/SessionState.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"

namespace nq::trellid {
namespace {

// Stream buffer iterators read raw bytes without skipping whitespace. A file that cannot be opened
// gives an empty vector, not an exception.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds an engine in each form of one bundle.
std::vector<std::unique_ptr<RecognitionEngine>> EnginesOf(const std::string& zip, const std::string& main_json) {
    // The order fixes the form number in the trace messages: 0 is the zip path, 1 the zip in
    // memory, 2 the unpacked main JSON.
    std::vector<std::unique_ptr<RecognitionEngine>> engines;
    engines.push_back(std::make_unique<RecognitionEngine>(zip, true));
    {
        // The inner scope also frees the buffer before the engine is used, so an engine that kept
        // the pointer would read dead memory.
        std::vector<unsigned char> bytes = ReadBytes(zip);
        engines.push_back(std::make_unique<RecognitionEngine>(bytes.data(), bytes.size(), true));
        bytes.assign(bytes.size(), 0);  // the engine copied them
    }
    engines.push_back(std::make_unique<RecognitionEngine>(main_json, false));
    return engines;
}

TEST(RecognitionEngine, LoadsEveryBundleFormAndSpawnsWorkingSessions) {
    struct Bundle {
        const char* zip;
        const char* main_json;
    };
    // The bundle paths are macros that must be defined when the test is compiled.
    for (const Bundle& b : {Bundle{QV_TRELLID_BUNDLE_MINIMAL_ZIP, QV_TRELLID_BUNDLE_MINIMAL_MAIN_JSON},
                            Bundle{QV_TRELLID_BUNDLE_ORIENTATION_ZIP, QV_TRELLID_BUNDLE_ORIENTATION_MAIN_JSON}}) {
        int form = 0;
        for (const auto& engine : EnginesOf(b.zip, b.main_json)) {
            SCOPED_TRACE(std::string(b.zip) + " form " + std::to_string(form++));
            const std::unique_ptr<SessionSettings> settings(engine->CreateSessionSettings());
            // A null reporter is accepted here. The raw pointers returned by the engine belong to
            // the caller.
            const std::unique_ptr<RecognitionSession> session(engine->SpawnSession(*settings, nullptr));
            // The public interface hides the concrete type, so the cast confirms which kind of
            // session the engine made.
            auto* detection = dynamic_cast<InternalDetectionSession*>(session.get());
            ASSERT_NE(detection, nullptr);
            const std::unique_ptr<SessionState> state(session->GetSessionState());
            EXPECT_EQ(state->GetSnapshotsProcessed(), -1);
            // Reset must also work on a session that has not seen a frame.
            session->Reset();
        }
    }
}

// Settings objects are changed only after two copies exist, so a change leaking from one to the
// other would be visible.
TEST(RecognitionEngine, SettingsTemplateHasTheDefaultModeAndIndependentCopies) {
    const RecognitionEngine engine(QV_TRELLID_BUNDLE_MINIMAL_ZIP, true);
    const std::unique_ptr<SessionSettings> first(engine.CreateSessionSettings());
    const std::unique_ptr<SessionSettings> second(engine.CreateSessionSettings());
    EXPECT_EQ(first->GetAvailableModes(), std::vector<std::string>{"default"});
    EXPECT_EQ(first->GetCurrentMode(), "default");
    EXPECT_EQ(first->GetSupportedDocumentTypes(), SessionSettings::DocumentTypeGroups{{"document"}});
    EXPECT_TRUE(first->GetEnabledDocumentTypes().empty());
    EXPECT_TRUE(first->GetOptions().empty());

    // The wildcard is expanded against the supported types, so the enabled list reads "document"
    // and not "*".
    first->AddEnabledDocumentTypes("*");
    first->SetOption("markupContents", "x");
    EXPECT_EQ(first->GetEnabledDocumentTypes(), std::vector<std::string>{"document"});
    EXPECT_TRUE(second->GetEnabledDocumentTypes().empty());
    EXPECT_TRUE(second->GetOptions().empty());
    // Created after the first copy was changed, which shows that the engine's own template was not
    // altered either.
    const std::unique_ptr<SessionSettings> third(engine.CreateSessionSettings());
    EXPECT_TRUE(third->GetEnabledDocumentTypes().empty());
}

// The mask without markup makes the session constructor throw. The engine puts its own prefix
// before that message and throws it on as a runtime_error.
TEST(RecognitionEngine, SpawnFailuresAreRewrapped) {
    const RecognitionEngine engine(QV_TRELLID_BUNDLE_MINIMAL_ZIP, true);
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    settings->SetOption("stagingMask", "refinder");
    try {
        // If a session is spawned after all, delete frees it before the failure is recorded.
        delete engine.SpawnSession(*settings, nullptr);
        ADD_FAILURE() << "spawned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Failed to spawn session from engine (exception thrown): stagingMask given without markupContents");
    }
}

// Both the engine and the settings are gone when the inner scope ends, so the session must hold
// its own share of whatever it needs from them.
TEST(RecognitionEngine, SessionsOutliveTheirEngine) {
    std::unique_ptr<RecognitionSession> session;
    {
        const RecognitionEngine engine(QV_TRELLID_BUNDLE_ORIENTATION_MAIN_JSON, true);
        const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
        settings->SetOption("common.sessionTimeout", "500");
        session.reset(engine.SpawnSession(*settings, nullptr));
    }
    session->Reset();
    const auto* detection = dynamic_cast<InternalDetectionSession*>(session.get());
    ASSERT_NE(detection, nullptr);
    ASSERT_NE(detection->process_watcher(), nullptr);
    // 500 seconds are 500000 ms. The limit is still there after Reset and after the settings
    // object was destroyed.
    EXPECT_EQ(detection->process_watcher()->Settings().time_limit_ms, 500000);
}

// Unlike spawn errors, load errors reach the caller without an added prefix, so both messages are
// compared whole.
TEST(RecognitionEngine, ConstructionFailuresPassUnchanged) {
    const std::string missing = std::string(QV_TRELLID_BUNDLE_MINIMAL_ZIP) + ".absent.zip";
    try {
        RecognitionEngine engine(missing, true);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Failed to load " + missing);
    }
    // sizeof counts the closing null too, so the engine gets 15 bytes, which cannot be opened as
    // an archive.
    unsigned char junk[] = "not an archive";
    try {
        RecognitionEngine engine(junk, sizeof junk, true);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to open archive from buffer");
    }
    EXPECT_EQ(RecognitionEngine::GetVersion(), "MinimalisticDetectionTrellidReader");
}

}  // namespace
}  // namespace nq::trellid
