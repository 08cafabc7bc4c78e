/*
 * Hosts a Window's view tree in a fixed-size Qt widget. Input events become window calls, and a
 * timer repaints the widget with a fresh snapshot, so no event handler has to ask for a repaint.
 * runHostApplication sets up Qt, the fonts and the main-queue adaptor, runs the event loop and
 * then takes things down in reverse order. quitHostApplication and grabHostWindow find the
 * application and its widget through Qt's globals and need no handle.
 */
#include "platform/ui/host/HostWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include "platform/ui/GuiApplication.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtImage.h"
#include "platform/ui/qt/QtMainQueueAdaptor.h"

namespace ui {
namespace {

class TreeWidget : public QWidget {
public:
    explicit TreeWidget(std::shared_ptr<Window> w) : window_(std::move(w)) {
        const Rect b = window_->bounds();
        // The size is read once, so the window must have its final profile by now;
        // runHostApplication calls build before it makes the host.
        setFixedSize(static_cast<int>(b.width()), static_cast<int>(b.height()));
        setWindowTitle("Quorvane UI");
        setFocusPolicy(Qt::StrongFocus);
        // Animations are read from the clock at paint time: keep painting while shown.
        connect(&timer_, &QTimer::timeout, this, [this] { update(); });
        // 16 ms comes to about 60 repaints a second.
        timer_.start(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The snapshot is rendered in device pixels, and the ratio set on the image below brings
        // it back to widget size: at ratio 2, 240 points become 480 pixels drawn 240 wide.
        const Image shot = window_->snapshot(devicePixelRatioF());
        QImage img = toQImage(shot);
        img.setDevicePixelRatio(devicePixelRatioF());
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.drawImage(0, 0, img);
    }
    void mousePressEvent(QMouseEvent* e) override { window_->touchDown(at(e)); }
    void mouseMoveEvent(QMouseEvent* e) override { window_->touchMove(at(e)); }
    void mouseReleaseEvent(QMouseEvent* e) override { window_->touchUp(at(e)); }
    void wheelEvent(QWheelEvent* e) override {
        // A common wheel notch is 120 in Qt's units and scrolls 120 / 4 = 30 points. The sign is
        // reversed because Qt reports a turn away from the user as positive.
        window_->scroll({e->position().x(), e->position().y()}, -e->angleDelta().x() / 4.0, -e->angleDelta().y() / 4.0);
    }
    // Backspace and Return also carry control characters as their text, so they are tested before
    // the text branch.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Backspace)
            window_->pressBackspace();
        else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            window_->pressReturn();
        else if (!e->text().isEmpty())
            window_->typeText(e->text().toStdString());
    }

private:
    static Point at(QMouseEvent* e) { return {e->position().x(), e->position().y()}; }
    std::shared_ptr<Window> window_;
    QTimer timer_;
};

}  // namespace

struct HostWindow::Impl {
    std::unique_ptr<TreeWidget> widget;
};

HostWindow::HostWindow(std::shared_ptr<Window> window) : impl_(std::make_unique<Impl>()) {
    impl_->widget = std::make_unique<TreeWidget>(std::move(window));
}

HostWindow::~HostWindow() = default;

void HostWindow::show() { impl_->widget->show(); }

void quitHostApplication() {
    // The queued call runs quit in the application object's own thread, whichever thread asks.
    // Without an application nothing happens.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool grabHostWindow(const std::string& pngPath) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return w->grab().save(QString::fromStdString(pngPath), "PNG");
    return false;
}

int runHostApplication(int argc, char** argv, const std::function<void(Window&)>& build, int quitAfterMs) {
    QApplication app(argc, argv);
    ensureGuiApplication();  // fonts
    installQtMainQueueAdaptor();
    int code = 0;
    {
        // The inner scope destroys the widget before the adaptor is removed and while app still
        // exists, as Qt requires of widgets.
        auto window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        if (build) build(*window);
        HostWindow host(window);
        host.show();
        if (quitAfterMs > 0) QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
        code = app.exec();
    }
    uninstallQtMainQueueAdaptor();
    return code;
}

}  // namespace ui
