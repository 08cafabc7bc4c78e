#include "tools/qvkyc-demo/ScreenRobot.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/av/VideoPreviewLayer.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/TextLabel.h"
#include "platform/ui/text/TextLayout.h"
#include "sdk/capture/camera/QVCustomCameraViewController.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVHintViewController.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVImageCell.h"
#include "sdk/chat/support/QVWebViewController.h"
#include "sdk/liveness/QVLiveness3DRetryView.h"
#include "sdk/liveness/QVLiveness3DVC.h"

namespace qvdemo {

namespace {

namespace fs = std::filesystem;

bool usable(const ui::Button& b) { return b.isEnabled() && !b.isHidden() && b.alpha() > 0.01; }

// "QVPickViewController" -> "pick", "QVChatViewController" -> "chat".
std::string shortName(std::string name) {
    if (name.rfind("QV", 0) == 0) name.erase(0, 2);
    for (const char* suffix : {"ViewController", "Controller", "VC"})
        if (name.size() > std::char_traits<char>::length(suffix) && name.ends_with(suffix)) {
            name.erase(name.size() - std::char_traits<char>::length(suffix));
            break;
        }
    // A word starts at a capital after a small letter, or at the last capital of a run
    // that a small letter follows ("RLVideo" -> "rl-video").
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool upper = std::isupper(c);
        const bool afterSmall = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
        const bool endsRun = i > 0 && std::isupper(static_cast<unsigned char>(name[i - 1])) && i + 1 < name.size() &&
                             std::islower(static_cast<unsigned char>(name[i + 1]));
        if (upper && !out.empty() && (afterSmall || endsRun)) out += '-';
        out += static_cast<char>(std::tolower(c));
    }
    return out.empty() ? "screen" : out;
}

}  // namespace

ScreenRobot::ScreenRobot(ui::Window& window, Options options, Log log, Log fail)
    : window_(window), options_(std::move(options)), log_(std::move(log)), fail_(std::move(fail)) {
    setHandler("QVChatViewController", [this](ui::ViewController& c) { return actOnChat(c); });
    setHandler("QVPickViewController", [this](ui::ViewController& c) { return actOnPicker(c); });
    setHandler("QVSupportViewController", [this](ui::ViewController& c) { return goBack(c); });
    setHandler("QVWebViewController", [this](ui::ViewController& c) { return dismissPresented(c); });
    setHandler("QVCustomCameraViewController", [this](ui::ViewController& c) { return actOnCamera(c); });
    setHandler("QVPreviewPhotoViewController", [this](ui::ViewController& c) { return actOnPreview(c); });
    setHandler("QVHintViewController", [this](ui::ViewController& c) { return actOnHint(c); });
    setHandler("QVLiveness3DVC", [this](ui::ViewController& c) { return actOnLiveness(c); });
}

ScreenRobot::ScreenRef ScreenRobot::refTo(const ui::ViewController* screen) {
    return screen ? screen->weak_from_this() : ScreenRef();
}

bool ScreenRobot::refersTo(const ScreenRef& ref, const ui::ViewController* screen) {
    const auto alive = ref.lock();
    return alive && alive.get() == screen;
}

bool ScreenRobot::actsAgain(std::chrono::steady_clock::time_point actedAt,
                            std::chrono::steady_clock::time_point shownSince,
                            std::chrono::steady_clock::time_point now) {
    return now - std::max(actedAt, shownSince) >= kActAgainAfter;
}

ScreenRobot::ActedOn::Act* ScreenRobot::ActedOn::find(const ui::ViewController& screen) {
    std::erase_if(screens_, [](const auto& entry) { return entry.first.expired(); });
    for (auto& [ref, act] : screens_)
        if (refersTo(ref, &screen)) return &act;
    return nullptr;
}

void ScreenRobot::ActedOn::mark(const ui::ViewController& screen, Act act) {
    if (Act* known = find(screen))
        *known = act;
    else
        screens_.emplace_back(refTo(&screen), act);
}

void ScreenRobot::setHandler(const std::string& className, Handler handler) {
    handlers_[className] = std::move(handler);
}

ui::ViewController* ScreenRobot::visibleController(ui::Window& window) {
    ui::ViewController* vc = window.topViewController();
    while (vc) {
        if (auto* presented = vc->presentedViewController()) {
            vc = presented;
            continue;
        }
        if (auto* nav = dynamic_cast<ui::NavigationController*>(vc)) {
            if (auto* top = nav->topViewController(); top && top != vc) {
                vc = top;
                continue;
            }
        }
        break;
    }
    return vc;
}

std::vector<ui::View*> ScreenRobot::findViews(ui::View& root, const std::function<bool(ui::View&)>& match) {
    std::vector<ui::View*> out;
    std::function<void(ui::View&)> walk = [&](ui::View& v) {
        if (v.isHidden()) return;
        if (match(v)) out.push_back(&v);
        for (const auto& s : v.subviews())
            if (s) walk(*s);
    };
    walk(root);
    return out;
}

bool ScreenRobot::tap(ui::View& view) {
    const auto b = view.bounds();
    const ui::Point centre = view.convertPoint({b.midX(), b.midY()}, nullptr);
    return window_.tap(centre) != nullptr;
}

fs::path ScreenRobot::screenshot(const std::string& name) {
    if (options_.screenshots.empty()) return {};
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
    const fs::path file = options_.screenshots / (prefix + name + ".png");
    if (!window_.snapshot().writePng(file)) {
        fail_("cannot write the screenshot " + file.string());
        return {};
    }
    written_.push_back(file);
    lastShotOf_ = refTo(visibleController(window_));
    if (options_.recordTexts || std::getenv("QV_SCREEN_TEXTS")) writeTexts(file);
    if (onScreenshot) onScreenshot(name);
    return file;
}

void ScreenRobot::writeTexts(const fs::path& file) {
    ui::ViewController* screen = visibleController(window_);
    if (!screen) return;
    // The screen with its navigation bar; screens under it are covered.
    ui::ViewController* holder = screen;
    if (auto* nav = screen->navigationController(); nav && nav->topViewController() == screen) holder = nav;
    if (!holder->isViewLoaded()) return;
    nlohmann::json texts = nlohmann::json::array();
    auto* nav = dynamic_cast<ui::NavigationController*>(holder);
    const ui::View* bar = nav ? &nav->navigationBar() : nullptr;
    // Where the bar covers the screen, in the window.
    const double barBottom = bar && !bar->isHidden() ? bar->convertRect(bar->bounds(), nullptr).maxY() : 0;
    auto clip = [](ui::Rect r, const ui::Rect& by) {
        const double x0 = std::max(r.minX(), by.minX()), y0 = std::max(r.minY(), by.minY());
        const double x1 = std::min(r.maxX(), by.maxX()), y1 = std::min(r.maxY(), by.maxY());
        return ui::Rect{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
    };
    auto add = [&](ui::View& view, const ui::Rect& local, const std::string& text, const ui::Color& colour) {
        if (text.find_first_not_of(" \n") == std::string::npos) return;
        bool inBar = false, overPicture = false, animating = false;
        ui::Rect r = view.convertRect(local, nullptr);
        const double whole = r.width() * r.height();
        for (const ui::View* v = &view; v; v = v->superview()) {
            if (v->alpha() < 0.05) return;
            inBar = inBar || v == bar;
            // Mid-change (a row fading in): the picture shows a moment, not the look.
            animating = animating || !v->layer()->animationKeys().empty();
            // On a photo or a movie's frame: the picture is the background, not a theme colour.
            if (const auto* image = dynamic_cast<const ui::ImageView*>(v); image && v != &view)
                overPicture = overPicture || !image->image().isNull();
            if (v->clipsToBounds() && v != &view) r = clip(r, v->convertRect(v->bounds(), nullptr));
        }
        r = clip(r, window_.bounds());
        if (!inBar && barBottom > 0) r = clip(r, {0, barBottom, window_.bounds().width(), window_.bounds().height()});
        // Mostly hidden (scrolled away, under the bar): not what a person reads.
        if (whole <= 0 || r.width() * r.height() < 0.6 * whole) return;
        texts.push_back({{"text", text},
                         {"x", r.origin.x},
                         {"y", r.origin.y},
                         {"width", r.size.width},
                         {"height", r.size.height},
                         {"colour", colour.hex()},
                         {"view", view.className()},
                         {"overPicture", overPicture},
                         {"animating", animating}});
    };
    for (ui::View* v : findViews(*holder->view(), [](ui::View&) { return true; })) {
        if (auto* label = dynamic_cast<ui::Label*>(v)) {
            add(*v, v->bounds(), label->text(), label->textColor());
        } else if (auto* button = dynamic_cast<ui::Button*>(v)) {
            add(*v, button->titleRect(), button->currentTitle(), button->titleColor(button->state()));
        } else if (auto* field = dynamic_cast<ui::TextField*>(v)) {
            if (field->text().empty())
                add(*v, v->bounds(), field->placeholder(), field->placeholderColor);
            else
                add(*v, v->bounds(), field->text(), field->textColor);
        } else if (auto* textLabel = dynamic_cast<ui::TextLabel*>(v); textLabel && textLabel->textLayout()) {
            // One entry per colour of the text, over the label's whole place.
            const auto& text = textLabel->textLayout()->text();
            std::map<std::string, std::pair<std::string, ui::Color>> byColour;
            for (const auto& run : text.runs()) {
                const ui::Color colour = run.attributes.foregroundColor.value_or(ui::Color::blackColor());
                auto& [words, c] = byColour.try_emplace(colour.hex(), std::string(), colour).first->second;
                words += text.text().substr(run.range.location, run.range.length);
            }
            for (const auto& [hex, entry] : byColour) add(*v, v->bounds(), entry.first, entry.second);
        }
    }
    nlohmann::json record = {
        {"window", {{"width", window_.bounds().size.width}, {"height", window_.bounds().size.height}}},
        {"texts", texts}};
    fs::path out = file;
    out.replace_extension(".texts.json");
    std::ofstream(out) << record.dump(1) << "\n";
}

fs::path ScreenRobot::finalScreenshot() {
    const ui::ViewController* screen = visibleController(window_);
    return screenshot((screen ? screenName(*screen) : std::string("no-screen")) + "-final");
}

std::string ScreenRobot::screenName(const ui::ViewController& controller) const {
    return shortName(controller.className());
}

int ScreenRobot::nextAnswer(std::size_t count, const std::string& what) {
    if (count <= 1) return count == 1 ? 0 : -1;
    const int wanted = nextAnswer_ < options_.answers.size() ? options_.answers[nextAnswer_] : 1;
    ++nextAnswer_;
    if (wanted < 1 || static_cast<std::size_t>(wanted) > count) {
        fail_("the " + what + " has " + std::to_string(count) + " options; --answer asked for option " +
              std::to_string(wanted));
        return -1;
    }
    return wanted - 1;
}

void ScreenRobot::tick() {
    // A display lays its views out before each frame; headless, the look does it.
    window_.layoutIfNeeded();
    ui::ViewController* screen = visibleController(window_);
    if (!screen) return;
    const auto now = std::chrono::steady_clock::now();
    const std::string name = screenName(*screen);
    if (!refersTo(lastScreen_, screen) || name != lastName_) {
        lastScreen_ = refTo(screen);
        lastName_ = name;
        since_ = now;
        return;
    }
    // A web page settles once it and its pictures are in (or its time-out ended the load).
    if (auto* web = dynamic_cast<QVWebViewController*>(screen);
        web && (web->webView().isLoading() || web->webView().pendingImages() > 0)) {
        since_ = now;
        return;
    }
    // The selfie and face-scan screens settle a moment after the front camera's picture is in (a
    // camera that shows nothing is taken as it is after a while: the face tracker's first picture
    // waits for its shape model to load, seconds in a sanitizer build).
    std::optional<bool> showing;
    if (auto* selfie = dynamic_cast<QVRLVideoViewController*>(screen)) {
        const auto& tracker = selfie->tracker();
        showing = tracker && tracker->previewLayer() && !tracker->previewLayer()->contents().isNull();
    } else if (auto* scan = dynamic_cast<facescan::FaceScanSessionVC*>(screen)) {
        showing = scan->showsCameraPicture();
    }
    if (showing) {
        if (!refersTo(frontSeen_, screen)) frontSeen_ = refTo(screen), frontSince_ = now;
        if (!*showing && now - frontSince_ < std::chrono::seconds(20)) {
            since_ = now;
            return;
        }
    }
    // The camera may take its photo before the screen counts as settled (at human pace in a
    // window): its picture is taken a moment after it shows, settled or not.
    if (auto* camera = dynamic_cast<QVCustomCameraViewController*>(screen)) watchCamera(*camera, now);
    if (now - since_ < options_.settle) return;
    if (!refersTo(settled_, screen)) {
        settled_ = refTo(screen);
        settledAt_ = now;
        if (onNewScreen) onNewScreen(screen->className());
    }
    if (photographed_.insert(name).second) {
        log_("screen: " + name);
        screenshot(name);
    }
    if (options_.interactive) return;
    const auto handler = handlers_.find(screen->className());
    if (handler == handlers_.end()) return;
    if (handler->second(*screen)) since_ = now;  // let the result settle before looking again
}

bool ScreenRobot::actOnChat(ui::ViewController& chat) {
    auto* root = chat.view().get();
    if (!root) return false;
    // First the greeting's link (the web page), then the support screen, then the questions.
    if (!webOpened_) {
        for (auto* v : findViews(*root, [](ui::View& v) { return dynamic_cast<ui::TextLabel*>(&v) != nullptr; })) {
            auto* label = static_cast<ui::TextLabel*>(v);
            const auto& layout = label->textLayout();
            if (!layout || layout->text().links().empty()) continue;
            const auto b = label->bounds();
            for (double y = b.minY() + 2; y < b.maxY(); y += 4)
                for (double x = b.minX() + 2; x < b.maxX(); x += 4)
                    if (layout->linkAtPoint({x, y})) {
                        webOpened_ = true;
                        log_("tap: the link in the greeting");
                        label->tapAt({x, y});
                        return true;
                    }
        }
    }
    if (!supportOpened_) {
        if (auto* nav = chat.navigationController(); nav && !nav->navigationBar().rightButtons().empty()) {
            supportOpened_ = true;
            log_("tap: support");
            tap(*nav->navigationBar().rightButtons().front());
            return true;
        }
    }
    if (chatChangedSinceShot_) {
        chatChangedSinceShot_ = false;
        screenshot("chat-answer-" + std::to_string(answersGiven_));
    }
    // The chat's newest row asks when it is a question: an older question was answered (a list
    // sent again can show old buttons once more).
    const auto lists = findViews(*root, [](ui::View& v) { return dynamic_cast<ui::CollectionView*>(&v) != nullptr; });
    if (lists.empty()) return waiting("no rows"), false;
    auto& list = *static_cast<ui::CollectionView*>(lists.front());
    if (list.isUpdating()) return waiting("rows changing"), false;
    if (list.numberOfItems() == 0) return waiting("no rows"), false;
    const auto last = list.cellForItem(list.numberOfItems() - 1);
    auto* newest = dynamic_cast<QVActionCell*>(last.get());
    if (!newest || !newest->layout() || newest->isHidden()) return waiting("a newest row that asks nothing"), false;
    std::vector<ui::Button*> buttons;
    std::string titles, unusable;
    for (const auto& b : newest->scenarioButtons) {
        if (!b) continue;
        if (usable(*b))
            buttons.push_back(b.get()), titles += b->currentTitle() + "\n";
        else
            unusable += " \"" + b->currentTitle() + "\"" + (b->isHidden() ? " hidden" : "") +
                        (b->isEnabled() ? "" : " disabled") + (b->alpha() > 0.01 ? "" : " transparent");
    }
    if (buttons.empty()) return waiting("a question without usable buttons:" + unusable), false;
    // A row answered is known by its layout object and its buttons: a row's layout can be given
    // the next question's buttons, and a new row's layout the address of one that has gone.
    const auto now = std::chrono::steady_clock::now();
    for (auto& answered : answeredRows_)
        if (answered.row.lock() == newest->layout() && answered.titles == titles) {
            if (!actsAgain(answered.at, settledAt_, now) || answered.choice >= buttons.size())
                return waiting("a question answered already"), false;
            // The answer's tap changed nothing: the same question still asks.
            answered.at = now;
            log_("tap: " + buttons[answered.choice]->currentTitle() + " (again: the last tap changed nothing)");
            tap(*buttons[answered.choice]);
            return true;
        }
    const int choice = nextAnswer(buttons.size(), "question");
    if (choice < 0) return false;
    answeredRows_.push_back({newest->layout(), titles, static_cast<std::size_t>(choice), now});
    ++answersGiven_;
    chatChangedSinceShot_ = true;
    waiting_.clear();
    log_("tap: " + buttons[choice]->currentTitle());
    tap(*buttons[choice]);
    return true;
}

bool ScreenRobot::chatPicturesShown() const {
    auto* screen = visibleController(window_);
    if (!screen || screen->className() != "QVChatViewController" || !screen->view()) return false;
    for (auto* v : findViews(*screen->view(), [](ui::View& v) { return dynamic_cast<QVImageCell*>(&v) != nullptr; }))
        for (const auto& image : static_cast<QVImageCell*>(v)->imageViews)
            if (image && !image->isHidden() && image->image().isNull()) return false;
    return true;
}

void ScreenRobot::waiting(std::string what) { waiting_ = std::move(what); }

std::string ScreenRobot::describe() const {
    auto* screen = visibleController(window_);
    if (!screen) return "no screen";
    std::string text = "the screen \"" + screenName(*screen) + "\"";
    if (screen->className() == "QVChatViewController" && !waiting_.empty()) text += ", showing " + waiting_;
    return text;
}

bool ScreenRobot::actOnPicker(ui::ViewController& picker) {
    auto* root = picker.view().get();
    if (!root) return false;
    // One pick per picker, picked again only when the pick changed nothing for a while.
    const auto now = std::chrono::steady_clock::now();
    const ActedOn::Act* picked = picked_.find(picker);
    if (picked && !actsAgain(picked->at, settledAt_, now)) return false;
    const bool again = picked != nullptr;
    const auto tables = findViews(*root, [](ui::View& v) { return dynamic_cast<ui::TableView*>(&v) != nullptr; });
    if (tables.empty()) return false;
    auto& table = *static_cast<ui::TableView*>(tables.front());
    std::vector<ui::IndexPath> rows;
    for (std::size_t section = 0; section < table.numberOfSections(); ++section)
        for (std::size_t row = 0; row < table.numberOfRows(section); ++row) rows.push_back({section, row});
    if (rows.empty()) return false;
    const int choice = again ? static_cast<int>(picked->choice) : nextAnswer(rows.size(), "picker");
    if (choice < 0 || static_cast<std::size_t>(choice) >= rows.size()) return false;
    picked_.mark(picker, {now, static_cast<std::size_t>(choice)});
    const ui::IndexPath path = rows[static_cast<std::size_t>(choice)];
    table.scrollToRow(path, false);
    const auto rect = table.rectForRow(path);
    if (!rect) return false;
    const ui::Point at = table.convertPoint({rect->midX(), rect->midY()}, nullptr);
    log_("tap: picker row " + std::to_string(choice + 1) + (again ? " (again: the last tap changed nothing)" : ""));
    window_.tap(at);
    return true;
}

// The tracker takes the photo by itself; a camera without a tracker (or one that finds nothing)
// gets the shutter pressed after a while, as a person would.
void ScreenRobot::watchCamera(ui::ViewController& screen, std::chrono::steady_clock::time_point now) {
    if (!refersTo(cameraSeen_, &screen)) {
        cameraSeen_ = refTo(&screen);
        cameraSince_ = now;
        cameraShot_ = false;
        noCardSaid_ = false;
        pictureSince_.reset();
        return;
    }
    // A moment in, once the camera's picture is on the screen, the tracker's outline is over the
    // document. A camera that shows nothing is pictured after a longer wait, and one whose tracker
    // is already taking the photo at once, before the screen goes.
    auto& camera = static_cast<QVCustomCameraViewController&>(screen);
    const auto& preview = camera.videoPreviewLayer();
    const bool showing = preview && preview->framesShown() >= 3;
    const auto wait = showing ? std::chrono::milliseconds(300) : std::chrono::milliseconds(5000);
    if (!cameraShot_ && (now - cameraSince_ >= wait || (showing && camera.isTakingPhoto()))) {
        cameraShot_ = true;
        // The tracker may take its photo before the screen settles (a window settles slowly, a
        // loaded machine looks seldom): the screen is named and pictured here then.
        if (const std::string name = screenName(screen); photographed_.insert(name).second) {
            log_("screen: " + name);
            screenshot(name);
        }
        screenshot("camera-" + std::to_string(previews_ + 1));
    }
    if (showing && !pictureSince_) pictureSince_ = now;
    if (const auto seconds = cameraWithoutCardSeconds(); !noCardSaid_ && seconds && *seconds >= kNoCardNotice.count()) {
        noCardSaid_ = true;
        log_("camera: the document tracker has found no card in " + std::to_string(*seconds) +
             " s of frames; with --manual-shutter the camera offers its shutter");
    }
}

std::optional<long> ScreenRobot::cameraWithoutCardSeconds() const {
    auto* camera = dynamic_cast<QVCustomCameraViewController*>(visibleController(window_));
    if (!camera || !refersTo(cameraSeen_, camera) || !pictureSince_) return std::nullopt;
    // Automatic capture: the shutter stays hidden until the tracker takes the photo.
    const auto& shutter = camera->takePhotoButton();
    if (shutter && usable(*shutter)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *pictureSince_).count();
}

bool ScreenRobot::actOnCamera(ui::ViewController& screen) {
    auto& camera = static_cast<QVCustomCameraViewController&>(screen);
    const auto now = std::chrono::steady_clock::now();
    if (!refersTo(cameraSeen_, &screen)) return false;  // watchCamera starts the clock
    if (now - cameraSince_ < autoCaptureWait_) return false;
    const auto& shutter = camera.takePhotoButton();
    if (!shutter || !usable(*shutter)) return false;
    cameraSince_ = now;
    log_("tap: shutter (no automatic photo yet)");
    tap(*shutter);
    return true;
}

bool ScreenRobot::actOnPreview(ui::ViewController& screen) {
    auto& preview = static_cast<QVPreviewPhotoViewController&>(screen);
    const auto now = std::chrono::steady_clock::now();
    // Accepted: the upload's bar runs (the button disabled), then the screens close. A preview
    // that still offers the button a while after the tap is accepted again.
    const ActedOn::Act* accepted = accepted_.find(screen);
    if (accepted && !actsAgain(accepted->at, settledAt_, now)) return false;
    const auto& accept = preview.acceptPhotoButton();
    if (!accept || !usable(*accept)) return false;
    const bool again = accepted != nullptr;
    accepted_.mark(screen, {now});
    if (again) {
        log_("tap: " + accept->currentTitle() + " (again: the last tap changed nothing)");
        tap(*accept);
        return true;
    }
    ++previews_;
    cameraSeen_.reset();
    // Pictured unless its picture as a new screen is the last one taken.
    if (!refersTo(lastShotOf_, &screen)) screenshot("preview-" + std::to_string(previews_));
    log_("tap: " + accept->currentTitle());
    tap(*accept);
    return true;
}

bool ScreenRobot::actOnHint(ui::ViewController& screen) {
    const auto& done = static_cast<QVHintViewController&>(screen).doneButton();
    if (!done || !usable(*done)) return false;
    log_("tap: " + done->currentTitle());
    tap(*done);
    return true;
}

// A scan the service asks to repeat, or one that failed: scanned again once, as a person tries
// once more; the second time the check is cancelled and the run fails with what the screen says.
bool ScreenRobot::actOnLiveness(ui::ViewController& screen) {
    auto* root = screen.view().get();
    if (!root) return false;
    const auto shown = [](const ui::View& v) { return !v.isHidden() && v.alpha() > 0.01; };
    const auto panels =
        findViews(*root, [&](ui::View& v) { return v.className() == "QVLiveness3DRetryView" && shown(v); });
    ui::Button* again = nullptr;
    ui::Button* cancel = nullptr;
    std::string said;
    if (!panels.empty()) {
        const auto* panel = static_cast<QVLiveness3DRetryView*>(panels.front());
        again = panel->retryButton().get();
        cancel = panel->closeButton().get();
        said = "the service asked for the scan again";
    } else {
        // A status with its action ("Retry", "Resume"; "Continue" after a pass) and "Cancel".
        for (auto* v : findViews(*root, [&](ui::View& v) {
                 auto* b = dynamic_cast<ui::Button*>(&v);
                 return b && shown(*b) && usable(*b) && !b->currentTitle().empty();
             })) {
            auto* b = static_cast<ui::Button*>(v);
            (b->currentTitle() == "Cancel" ? cancel : again) = b;
        }
        if (!again) return false;
        if (static_cast<QVLiveness3DVC&>(screen).isSuccess()) {
            log_("tap: " + again->currentTitle());
            tap(*again);
            return true;
        }
        // The status text: the longest text on the screen.
        for (auto* v : findViews(*root, [&](ui::View& v) { return dynamic_cast<ui::Label*>(&v) && shown(v); }))
            if (const auto& text = static_cast<ui::Label*>(v)->text(); text.size() > said.size()) said = text;
    }
    if (!again || !usable(*again)) return false;
    if (livenessRetries_ < 1) {
        ++livenessRetries_;
        log_("tap: " + again->currentTitle());
        tap(*again);
        return true;
    }
    if (cancel && usable(*cancel)) {
        log_("tap: " + (cancel->currentTitle().empty() ? std::string("close") : cancel->currentTitle()));
        tap(*cancel);
    }
    fail_("the liveness check did not pass after a second try (\"" + said + "\")");
    return true;
}

std::optional<int> ScreenRobot::selfieStage(ui::ViewController& screen) {
    const auto* selfie = dynamic_cast<QVRLVideoViewController*>(&screen);
    return selfie ? selfie->currentStage() : std::nullopt;
}

std::string ScreenRobot::selfieStep(ui::ViewController& screen) {
    const auto* selfie = dynamic_cast<QVRLVideoViewController*>(&screen);
    return selfie && selfie->stepLabel() ? selfie->stepLabel()->text() : std::string();
}

bool ScreenRobot::goBack(ui::ViewController& screen) {
    auto* nav = screen.navigationController();
    if (!nav || !nav->navigationBar().backButton()) return false;
    log_("tap: back");
    tap(*nav->navigationBar().backButton());
    return true;
}

// A presented screen closes with its own button: the first usable button of the screen.
bool ScreenRobot::dismissPresented(ui::ViewController& screen) {
    auto* root = screen.view().get();
    if (!root) return false;
    const auto buttons = findViews(*root, [](ui::View& v) {
        auto* b = dynamic_cast<ui::Button*>(&v);
        return b && usable(*b) && !b->currentTitle().empty();
    });
    if (buttons.empty()) return false;
    log_("tap: " + static_cast<ui::Button*>(buttons.front())->currentTitle());
    tap(*buttons.front());
    return true;
}

}  // namespace qvdemo
