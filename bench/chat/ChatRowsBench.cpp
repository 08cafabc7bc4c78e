// Layout time of 500 mixed chat rows on one thread (the aim: under 50 ms), against its peer in
// the same run: recalculating the same finished layouts for a new width, which skips the HTML
// reading and the first text preparation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/GuiApplication.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/rows/QVRowLayouts.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/QVBundle.h"

namespace {

constexpr int kRows = 500;

// The index alone decides a row's content, so both benchmarks lay out the same mix. Rows with i %
// 10 == 4 are even, so button rows carry the long text with the link. Row 24 is an outgoing button
// row (24 % 3 == 0, 24 % 10 == 4); row 22 is an incoming declined row with the long text (22 % 17
// == 5).
std::shared_ptr<QVOrphanEvent> row(int i) {
    const bool outgoing = i % 3 == 0;
    std::shared_ptr<QVOrphanMessageEvent> m;
    if (i % 10 == 4) {
        auto a = std::make_shared<QVOrphanActionEvent>();
        for (int b = 0; b < 3; ++b) a->buttons.push_back(QVScenarioButton::buttonWithMessage("Option", nullptr));
        a->setDisplaysButtons(true);
        m = a;
    } else {
        m = std::make_shared<QVOrphanMessageEvent>();
    }
    m->isOutgoing = outgoing;
    m->creationTime = "12:34";
    m->setDisplayAvatarIfAvailable(true);
    m->style = i % 17 == 5 ? QVMessageStyleDeclined : QVMessageStyleNormal;
    m->title = "Passport";
    m->message = i % 2 ? "Short reply " + std::to_string(i)
                       : "Please take a photo of your document so that all four corners are visible, see <a "
                         "href=\"https://example.org/help\">the help page</a> for row " +
                             std::to_string(i);
    return m;
}

// Both benchmarks call this before they build a row. The library may enter a benchmark function
// several times while it settles the iteration count, so these steps must bear being repeated in
// one process.
void setUp() {
    ui::ensureGuiApplication();
    qv_setQVBundlePath(std::filesystem::path(QV_SOURCE_DIR) / "resources" / "sdk");
    QVSessionValues::configure("applicant", "token", "en_US", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                               nullptr);
    qv_installRowLayouts();
    QVMessageCellLayout::cacheStaticImages();
}

void BM_LayoutMixedRows(benchmark::State& state) {
    setUp();
    std::vector<std::shared_ptr<QVOrphanEvent>> events;
    for (int i = 0; i < kRows; ++i) events.push_back(row(i));
    for (auto _ : state) {
        for (const auto& e : events) {
            // getLayout sits inside the timed loop, so its cost is part of this figure; the
            // recalculating peer calls it before its timing starts.
            auto layout = e->getLayout();
            layout->setWidth(375);
            layout->calculateLayout();
            benchmark::DoNotOptimize(layout->height());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LayoutMixedRows)->Unit(benchmark::kMillisecond);

void BM_RecalculateMixedRows(benchmark::State& state) {
    setUp();
    std::vector<std::shared_ptr<qv::CellLayout>> layouts;
    // Only the layout is kept; this vector holds no reference to the event that gave it.
    for (int i = 0; i < kRows; ++i) layouts.push_back(row(i)->getLayout());
    double width = 320;
    for (auto _ : state) {
        // The width flips before it is used, so the first pass lays out at 414 and the second at
        // 320, and no pass repeats the width of the one before.
        width = width == 320 ? 414 : 320;
        for (const auto& l : layouts) {
            l->setWidth(width);
            l->calculateLayout();
            benchmark::DoNotOptimize(l->height());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RecalculateMixedRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
