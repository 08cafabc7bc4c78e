/*
 * Sets up the Qt application object, passes its state changes on to ui, registers the fonts, and
 * converts ui fonts to Qt ones. ensureGuiApplication() works in a fixed order, since the state
 * connection and the font database both need the application object. The Font metrics call it
 * before measuring, so they can be the first use of ui in a process; toQFont() does not call it.
 * Two process-wide flags keep the connection and the font registration from being repeated.
 */
#include "platform/ui/GuiApplication.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/ui/ApplicationState.h"
#include "platform/ui/qt/QtFont.h"

namespace ui {
namespace {
std::atomic<bool> g_fontsLoaded{false};
std::atomic<bool> g_stateFollowed{false};

ApplicationState fromQt(Qt::ApplicationState state) {
    switch (state) {
        case Qt::ApplicationActive:
            return ApplicationState::Active;
        case Qt::ApplicationInactive:
            return ApplicationState::Inactive;
        default:  // hidden, suspended
            return ApplicationState::Background;
    }
}

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kFontFiles[] = {"DejaVuSans.ttf",
                                      "DejaVuSans-Bold.ttf",
                                      "DejaVuSans-Oblique.ttf",
                                      "DejaVuSans-BoldOblique.ttf",
                                      "DejaVuSans-ExtraLight.ttf",
                                      "DejaVuSansMono.ttf",
                                      "DejaVuSansMono-Bold.ttf"};
}  // namespace

void ensureGuiApplication() {
    if (!QCoreApplication::instance()) {
        // With no platform chosen and no display announced, Qt's desktop plugins could not start
        // and would abort the process; offscreen still allows measuring and drawing into images.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication holds argc by reference and keeps using argv, so both must live as long
        // as it does.
        static int argc = 1;
        static char name[] = "quorvane";
        static char* argv[] = {name, nullptr};
        // Lives for the rest of the process, as an application object does.
        static auto* app = new QGuiApplication(argc, argv);
        (void)app;
    }
    // The window system's activation and deactivation, for this application object or a host's.
    if (!g_stateFollowed.exchange(true)) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged,
                         [](Qt::ApplicationState state) { setApplicationState(fromQt(state)); });
    }
    if (!g_fontsLoaded.exchange(true)) {
        for (const char* file : kFontFiles) QFontDatabase::addApplicationFont(QString(kFontDir) + file);
    }
}

bool fontsLoaded() { return g_fontsLoaded.load(); }

QFont toQFont(const Font& font) {
    QFont f(QString::fromStdString(font.family));
    // The point size is used as a whole pixel size, leaving any scaling to the painter: 12.4
    // becomes 12 and 0.3 becomes 1. Qt rejects pixel sizes of 0 or less.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize))));
    // The number passes straight through, so the weights must be on Qt's own scale.
    f.setWeight(static_cast<QFont::Weight>(static_cast<int>(font.weight)));
    f.setItalic(font.italic);
    // Hinting would fit glyphs to the pixel grid and make their shapes depend on the scale they
    // are drawn at.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Measured on the rounded pixel size of toQFont(), the size that is also drawn.
double Font::ascender() const {
    ensureGuiApplication();
    return QFontMetricsF(toQFont(*this)).ascent();
}
double Font::descender() const {
    ensureGuiApplication();
    // Qt gives the descent as a positive distance below the baseline.
    return QFontMetricsF(toQFont(*this)).descent();
}
double Font::lineHeight() const {
    ensureGuiApplication();
    // Ascent plus descent; the leading between lines is not included.
    return QFontMetricsF(toQFont(*this)).height();
}

}  // namespace ui
