/*
 * Checks how a detection session is built from shared resources, a settings object, a reporter, a
 * registry of sessions and a clock, and what its reset calls clear or keep. The fixture owns these
 * parts, and each test adjusts the settings or resources before it builds a session, because the
 * session takes them in at construction. A derived class exposes the protected state, so tests can
 * plant values directly, call a reset and compare, without processing a frame. Time comes from a
 * hand-moved clock, so the time limit is tested without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/trellid/SessionState.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/trellid/tests/TestBundle.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/RootedFileLoader.h"

namespace nq::trellid {
namespace {

// Opens the session's state to the test.
class ProbedSession : public InternalDetectionSession {
public:
    using InternalDetectionSession::best_focus_confidences_;
    using InternalDetectionSession::best_focused_images_;
    using InternalDetectionSession::best_focused_quads_;
    using InternalDetectionSession::heatmaps_;
    using InternalDetectionSession::InternalDetectionSession;
    using InternalDetectionSession::markup_contents_;
    using InternalDetectionSession::quad_count_;
    using InternalDetectionSession::quad_mean_;
    using InternalDetectionSession::quad_sq_mean_;
    using InternalDetectionSession::reporter_;
    using InternalDetectionSession::resources_;
    using InternalDetectionSession::staging_mask_;
};

class NullReporter : public ResultReporterInterface {
public:
    void SnapshotProcessed(const RecognitionResult&) override {}
};

// A clock that moves only when a test changes its time point. It starts one hour past the epoch,
// so it differs from a default time point.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
    // The returned function captures this object's address, so the clock must outlive the sessions
    // that use it and must not be moved or copied in its place.
    nq::utils::ProcessWatcher::Clock Function() {
        return [this] { return now; };
    }
};

// Writes a small bundle to disk and loads resources from it. The width is written as text into the
// last default member, so that member must stay last in DefaultMembers(). The resources are built
// before the local bundle goes out of scope.
std::shared_ptr<InternalDetectionResources> MakeResources(int width = 64) {
    test::TempBundle bundle;
    auto members = test::DefaultMembers();
    members.back().second = std::to_string(width);
    bundle.WriteFolder(members);
    const nq::utils::FilePath main(std::make_shared<const nq::utils::RootedFileLoader>(bundle.dir().string()),
                                   "main.json", {}, true);
    return std::make_shared<InternalDetectionResources>(main);
}

// Adds up the pixels as doubles. Rows are reached through the stride, which is counted in bytes,
// so any padding at a row's end stays out of the sum.
double SumOf(const MinImg& heatmap) {
    double sum = 0;
    for (int y = 0; y < heatmap.height; ++y) {
        const auto* row =
            reinterpret_cast<const HeatmapType*>(heatmap.data + static_cast<std::ptrdiff_t>(y) * heatmap.stride);
        for (int x = 0; x < heatmap.width; ++x) sum += row[x];
    }
    return sum;
}

// ASSERT_EQ needs a void function and leaves only this helper: on failure the test is marked
// failed, but the caller carries on.
void FillHeatmap(const MinImg& heatmap, HeatmapType value) { ASSERT_EQ(FillMinImage(&heatmap, &value), 0); }

// Googletest builds a fresh fixture for each test. Sessions are locals of the test body, so they
// are destroyed before the reporter and clock they point to.
struct DetectionSession : ::testing::Test {
    std::shared_ptr<InternalDetectionResources> resources = MakeResources();
    std::shared_ptr<SessionsWatcher> watcher = std::make_shared<SessionsWatcher>();
    SessionSettingsImpl settings;
    NullReporter reporter;
    ManualClock clock;

    // Reads the members as they are at the call, so later changes to settings do not go through
    // here again.
    std::unique_ptr<ProbedSession> Make() {
        return std::make_unique<ProbedSession>(resources, settings, &reporter, watcher, clock.Function());
    }
};

// Uses width 48 instead of the fixture's 64, so a heatmap size that ignored the resources would
// show up. No timeout option is set, hence no process watcher.
TEST_F(DetectionSession, NewSessionHasZeroHeatmapsOfTheCorrectedWidthAndEmptyHistory) {
    resources = MakeResources(48);
    const auto session = Make();
    EXPECT_TRUE(watcher->IsRegistered(session.get()));
    EXPECT_EQ(session->reporter_, static_cast<ResultReporterInterface*>(&reporter));
    EXPECT_EQ(session->resources_, resources);
    EXPECT_EQ(session->process_watcher(), nullptr);
    for (int r = 0; r < InternalDetectionSession::kTurns; ++r) {
        const MinImg& heatmap = session->heatmaps_[r];
        EXPECT_EQ(heatmap.width, 48);
        EXPECT_EQ(heatmap.height, 48);
        EXPECT_EQ(heatmap.channels, 1);
        EXPECT_EQ(heatmap.type, TYP_REAL32);
        EXPECT_EQ(SumOf(heatmap), 0.0);
        EXPECT_EQ(session->best_focused_images_[r].data, nullptr);
        EXPECT_EQ(session->best_focus_confidences_[r], 0.0);
        EXPECT_EQ(session->best_focused_quads_[r], nq::quad2<double>());
    }
    EXPECT_EQ(session->quad_count_, 0U);
    EXPECT_EQ(session->quad_mean_, (std::array<double, 8>{}));
    EXPECT_EQ(session->quad_sq_mean_, (std::array<double, 8>{}));
}

TEST_F(DetectionSession, SessionTimeoutOptionSetsTheTimeLimit) {
    struct Case {
        const char* text;
        std::int64_t limit_ms;  // -1: no limit
    };
    // Seconds are turned into whole milliseconds: " 2.5s" gives 2500 despite the leading space and
    // the trailing letter. "0.0001" is 0.1 ms and becomes 0, which is still a limit, unlike "0",
    // which means none. Negative, unreadable, huge and non-finite texts also mean no limit.
    const Case cases[] = {{"0", -1},       {"-5", -1},    {"abc", -1},  {"", -1},    {" 2.5s", 2500},
                          {"500", 500000}, {"0.0001", 0}, {"1e30", -1}, {"inf", -1}, {"nan", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        settings.SetOption("common.sessionTimeout", c.text);
        const auto session = Make();
        if (c.limit_ms < 0) {
            EXPECT_EQ(session->process_watcher(), nullptr);
        } else {
            // Must be an ASSERT, since the next lines dereference the pointer.
            ASSERT_NE(session->process_watcher(), nullptr);
            EXPECT_EQ(session->process_watcher()->Settings().time_limit_ms, c.limit_ms);
            EXPECT_FALSE(session->process_watcher()->IsStarted());  // counted from the first frame
        }
    }
}

TEST_F(DetectionSession, StagingMaskNeedsMarkupContents) {
    struct Case {
        const char* markup;  // null: option absent
        const char* mask;
        bool accepted;
    };
    // Only a non-empty mask with absent or empty markup is refused. An empty mask counts as no
    // mask, so it passes without markup.
    const Case cases[] = {
        {nullptr, "refinder", false}, {"", "refinder", false}, {"x", "refinder", true},
        {nullptr, "", true},          {"x", nullptr, true},    {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.markup ? c.markup : "<absent>") + " / " + (c.mask ? c.mask : "<absent>"));
        // Starts from clean settings, otherwise an option set by the previous case would remain
        // where this one wants it absent.
        settings = SessionSettingsImpl();
        if (c.markup) settings.SetOption("markupContents", c.markup);
        if (c.mask) settings.SetOption("stagingMask", c.mask);
        if (c.accepted) {
            const auto session = Make();
            // An absent option is stored as an empty string, the same as one given empty.
            EXPECT_EQ(session->markup_contents_, c.markup ? c.markup : "");
            EXPECT_EQ(session->staging_mask_, c.mask ? c.mask : "");
        } else {
            try {
                Make();
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "stagingMask given without markupContents");
            }
            EXPECT_EQ(watcher->SessionCount(), 0U);  // a failed construction leaves no session behind
        }
    }
}

TEST_F(DetectionSession, ResetClearsFrameStateAndKeepsOptionsReporterResourcesAndRunningLimit) {
    settings.SetOption("common.sessionTimeout", "1");
    settings.SetOption("markupContents", "m");
    settings.SetOption("stagingMask", "refinder");
    const auto session = Make();
    // The accessor's pointer is cast to non-const so the test can start the limit itself, with no
    // frame processed.
    auto* watch = const_cast<nq::utils::ProcessWatcher*>(session->process_watcher());
    ASSERT_NE(watch, nullptr);
    watch->Start();

    // Every field gets a value unlike its cleared one, so a field that Reset skipped would fail
    // the checks below.
    session->quad_mean_.fill(0.5);
    session->quad_sq_mean_.fill(0.25);
    session->quad_count_ = 7;
    for (int r = 0; r < InternalDetectionSession::kTurns; ++r) {
        FillHeatmap(session->heatmaps_[r], 1.5F);
        ASSERT_EQ(NewMinImagePrototype(&session->best_focused_images_[r], 8, 4, 3, TYP_UINT8), 0);
        session->best_focus_confidences_[r] = 10.0 + r;
        session->best_focused_quads_[r] = nq::quad2<double>(nq::rect2<double>(1, 2, 3, 4));
    }

    session->Reset();

    EXPECT_EQ(session->quad_count_, 0U);
    EXPECT_EQ(session->quad_mean_, (std::array<double, 8>{}));
    EXPECT_EQ(session->quad_sq_mean_, (std::array<double, 8>{}));
    for (int r = 0; r < InternalDetectionSession::kTurns; ++r) {
        EXPECT_EQ(session->heatmaps_[r].width, 64);  // kept, only zero-filled
        EXPECT_EQ(SumOf(session->heatmaps_[r]), 0.0);
        EXPECT_EQ(session->best_focused_images_[r].data, nullptr);
        EXPECT_EQ(session->best_focus_confidences_[r], 0.0);
        EXPECT_EQ(session->best_focused_quads_[r], nq::quad2<double>());
    }
    EXPECT_EQ(session->markup_contents_, "m");
    EXPECT_EQ(session->staging_mask_, "refinder");
    EXPECT_EQ(session->reporter_, static_cast<ResultReporterInterface*>(&reporter));
    EXPECT_EQ(session->resources_, resources);
    // The same watcher object must survive, not a new one with equal settings.
    ASSERT_EQ(session->process_watcher(), watch);
    EXPECT_TRUE(watch->IsStarted());
    // The option "1" is a limit of 1000 ms, so 1001 ms after the start is just past it.
    clock.now += std::chrono::milliseconds(1001);
    EXPECT_TRUE(watch->MustFinish());  // the clock was not restarted
}

TEST_F(DetectionSession, PartialResetsClearOnlyTheirOwnState) {
    const auto session = Make();
    session->Reset();  // freeing empty kept images is no error
    session->quad_count_ = 3;
    FillHeatmap(session->heatmaps_[2], 4.0F);
    // The pixels allocated here pass to the session, which releases them in ResetFocusHistory.
    ASSERT_EQ(NewMinImagePrototype(&session->best_focused_images_[1], 4, 4, 3, TYP_UINT8), 0);
    session->best_focus_confidences_[1] = 9.0;

    // Clears the heatmaps and leaves the focus history and quad statistics alone.
    session->ResetFaceDetection();
    EXPECT_EQ(SumOf(session->heatmaps_[2]), 0.0);
    EXPECT_NE(session->best_focused_images_[1].data, nullptr);
    EXPECT_EQ(session->quad_count_, 3U);

    // Filled again because the previous reset zeroed it; only a non-zero heatmap can show that the
    // next reset leaves it untouched.
    FillHeatmap(session->heatmaps_[2], 4.0F);
    session->ResetFocusHistory();
    EXPECT_EQ(session->best_focused_images_[1].data, nullptr);
    EXPECT_EQ(session->best_focus_confidences_[1], 0.0);
    // 4.0 in each of 64 x 64 pixels gives 16384, which is exact in floating point, so plain
    // equality works.
    EXPECT_EQ(SumOf(session->heatmaps_[2]), 4.0 * 64 * 64);
    EXPECT_EQ(session->quad_count_, 3U);
}

TEST_F(DetectionSession, StateHasNoSnapshotCountAndTheSessionLeavesItsRegistry) {
    auto session = Make();
    // The caller owns the returned state, so it goes straight into a unique_ptr.
    const std::unique_ptr<SessionState> state(session->GetSessionState());
    EXPECT_EQ(state->GetSnapshotsProcessed(), -1);
    EXPECT_TRUE(state->GetIntegratedFieldStates().empty());
    resources.reset();  // the session keeps its own share
    EXPECT_EQ(session->resources_->corrected_image_width_, 64);
    // Destroying the session is what takes it out of the watcher; the state object is still alive
    // at this point.
    session.reset();
    EXPECT_EQ(watcher->SessionCount(), 0U);
}

}  // namespace
}  // namespace nq::trellid
