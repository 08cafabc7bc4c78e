// Random and mutated model bytes (fixed seed): each parses or is refused, and whatever builds can
// be prepared, scanned, cloned and exported without reading outside its images.

#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <memory>
#include <random>
#include <sstream>

#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/tests/ModelTestSupport.h"
#include "engine/objed/tests/PoolFixtures.h"

namespace objed {
namespace {

using namespace objed::test;

// Serializes a detector whose 15 by 15 cascade holds six Haar leaves and four composites. The
// small window leaves many positions to scan in the 40 by 32 and 33 by 30 images, and the variety
// of kinds and pool names gives the byte edits many different fields to hit.
std::string seedModel() {
    pb::objed::Classifier cascade = node("cascadeClassifier", 15, 15);
    const char* names[] = {"gray",     "gray|gradient1", "canny", "saturation|noSalt", "channel1|filter255",
                           "rawCanny", "hog0|gray"};
    int i = 0;
    for (const char* kind : kHaarKinds) {
        pb::objed::Classifier leaf = haarLeaf(kind, names[i++ % 7]);
        // haarLeaf makes 25 by 25 nodes, so the size is reset to the cascade's. The rectangles
        // still fit: the third one starts at column 2 and is 4 wide, so it ends at column 5, while
        // a 15-wide window reaches column 7.
        leaf.set_width(15);
        leaf.set_height(15);
        *cascade.add_children() = leaf;
    }
    for (const char* kind : {"maxClassifier", "additiveClassifier", "parallelClassifier", "linearClassifier"}) {
        pb::objed::Classifier composite = node(kind, 15, 15);
        *composite.add_children() = haarLeaf("haar2PwClassifier", "gradient3");
        *composite.add_children() = haarLeaf("haar3StumpClassifier", "channel2");
        // One value for each of the two children, because a linear node without a weight per child
        // is refused.
        composite.add_values(0.5);
        composite.add_values(2);
        *cascade.add_children() = composite;
    }
    // Touches the cascade's direct children only; the leaves inside the four composites keep
    // haarLeaf's 25 by 25.
    for (auto& leaf : *cascade.mutable_children()) {
        leaf.set_width(15);
        leaf.set_height(15);
    }
    pb::objed::Detector d;
    d.set_type("simpleDetector");
    *d.mutable_classifier() = cascade;
    d.set_minscale(1);
    d.set_maxscale(2);
    return d.SerializeAsString();
}

// Applies one to four random edits to its own copy, so the caller's seed stays intact: a bit flip,
// a byte overwrite, an inserted run, an erased run, a truncation or a duplicated slice. Every
// choice comes from rng, so a trial depends on all the draws made before it.
std::string mutate(std::string bytes, std::mt19937& rng) {
    // Gives an index below n, or 0 when n is 0, which avoids a division by zero once earlier edits
    // have emptied the string.
    const auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 6) {
            case 0:
                if (!bytes.empty()) bytes[pick(bytes.size())] ^= static_cast<char>(1 << (rng() % 8));
                break;
            case 1:
                if (!bytes.empty()) bytes[pick(bytes.size())] = static_cast<char>(rng());
                break;
            case 2:
                // The extra 1 makes the end of the string a possible position, so the run of 1 to
                // 8 equal bytes can also be appended.
                bytes.insert(pick(bytes.size() + 1), 1 + pick(8), static_cast<char>(rng()));
                break;
            case 3: {
                const size_t at = pick(bytes.size());
                // Erasing at position 0 is legal even on an empty string, and a count that runs
                // past the end is cut to what is left.
                bytes.erase(at, 1 + pick(16));
                break;
            }
            case 4:
                // The new length lies between 0 and the present one, so this cuts the tail or
                // changes nothing.
                bytes.resize(pick(bytes.size() + 1));
                break;
            default: {
                const size_t at = pick(bytes.size());
                // substr makes a separate string of at most 32 bytes before the insertion, so
                // moving the bytes does not disturb the source.
                bytes.insert(pick(bytes.size() + 1), bytes.substr(at, 1 + pick(32)));
            }
        }
    }
    return bytes;
}

// Prepares, scans every window the detectors would scan, clones and exports.
void exercise(const Classifier& classifier, const std::vector<OwnedImage*>& images) {
    const int w = classifier.width(), h = classifier.height();
    // Everything below runs on the clone, so a clone that is not usable in its own right fails
    // here too.
    std::unique_ptr<Classifier> copy(classifier.clone());
    for (OwnedImage* image : images) {
        // Each image gets a new pool, so the clone is prepared again for it before the pool
        // receives the pixels.
        ImagePool* pool = ImagePool::create();
        copy->prepare(pool);
        pool->update(image->get());
        const int sw = image->img.width, sh = image->img.height;
        std::vector<ObjectCandidate> candidates;
        std::vector<ObjectCandidate4> groups;
        // The centres keep the whole window inside the image. A 15 by 15 window in the 40 by 32
        // image gives cx from 7 to 32 and cy from 7 to 24. A window larger than the image leaves
        // the lists empty, and the calls below then get empty ranges.
        for (int cy = h / 2; cy < sh - h / 2; ++cy)
            for (int cx = w / 2; cx < sw - w / 2; ++cx) {
                float score = 0;
                copy->evaluate(&score, cx, cy);
                candidates.emplace_back(cx, cy, 0.f);
                // Keeps cx to cx + 3 within the scanned columns. With the limit at 33, groups
                // start at 8, 12 and so on up to 28; 32 is left out because 35 is past the limit.
                if (cx + 3 < sw - w / 2 && cx % 4 == 0) {
                    ObjectCandidate4 g;
                    g.x = static_cast<int16_t>(cx);
                    g.y = static_cast<int16_t>(cy);
                    std::fill(std::begin(g.active), std::end(g.active), true);
                    groups.push_back(g);
                }
            }
        // The Set pass works on a copy, so the Add pass below still starts from the untouched
        // candidates.
        std::vector<ObjectCandidate> fast = candidates;
        copy->evaluateFast(fast.begin(), fast.end(), Set);
        copy->evaluateFastAndApproximately(candidates.begin(), candidates.end(), Add);
        const size_t singles = candidates.size();
        // Makes room for four candidates per group behind the single ones. The resize may
        // reallocate, so the iterators are taken after it.
        candidates.resize(singles + 4 * groups.size());
        auto last4 = groups.end();
        auto last = candidates.begin() + static_cast<std::ptrdiff_t>(singles);
        copy->evaluateFastVector(groups.begin(), last4, candidates.begin(), last, Set);
        ImagePool::destroy(pool);
    }
    pb::objed::Classifier out;
    // Runs after the last pool is gone, so the export has to manage without one. A failed
    // assertion here leaves only this function, not the calling test.
    ASSERT_TRUE(parseClassifierModel(copy->serializeToProtobuf().SerializeAsString(), out));
    std::ostringstream json;
    copy->serialize(json);
}

TEST(ModelFuzz, RandomAndMutatedModels_ParseOrAreRefusedSafely) {
    // Silences protobuf's messages about malformed input, which hundreds of broken models would
    // otherwise print. The former handler is put back after the loop.
    google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(nullptr);
    std::mt19937 rng(20240611);
    std::vector<int> samples(40 * 32 * 3);
    for (auto& s : samples) s = static_cast<int>(rng() % 256);
    OwnedImage colour(40, 32, 3, samples);
    OwnedImage grey(33, 30, 1, std::vector<int>(samples.begin(), samples.begin() + 33 * 30));
    const std::vector<OwnedImage*> images = {&colour, &grey};

    const std::string seed = seedModel();
    pb::objed::Detector d;
    ASSERT_TRUE(parseDetectorModel(seed, d));
    // The unedited seed has to build, otherwise the mutated trials would hardly get beyond
    // parsing.
    std::unique_ptr<Classifier> reference(Classifier::createFromProtobuf(d.classifier(), ""));
    ASSERT_TRUE(reference);
    exercise(*reference, images);

    int parsed = 0, built = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::string bytes;
        // Of the 400 trials, 100 are pure noise of 0 to 255 bytes and 300 are mutations of the
        // seed.
        if (trial % 4 == 3) {
            bytes.resize(rng() % 256);
            for (auto& b : bytes) b = static_cast<char>(rng());
        } else {
            bytes = mutate(seed, rng);
        }
        pb::objed::Detector model;
        if (!parseDetectorModel(bytes, model)) continue;
        ++parsed;
        // An edit can remove the classifier field and still leave a message that parses, so this
        // counts as parsed but not as built.
        if (!model.has_classifier()) continue;
        std::unique_ptr<Classifier> classifier(Classifier::createFromProtobuf(model.classifier(), ""));
        if (!classifier) continue;
        ++built;
        exercise(*classifier, images);
    }
    google::protobuf::SetLogHandler(previous);
    // The mutations reach every stage: some are refused, some parse, some build.
    EXPECT_GT(parsed, 10);
    EXPECT_GT(built, 5);
    EXPECT_LT(parsed, 400);
}

// Field-level edits of a classifier tree: sizes, rectangles, names, counts and kinds.
void editTree(pb::objed::Classifier& m, std::mt19937& rng) {
    // Both ends are included, so any(-2, 40) picks one of 43 values; lo must not exceed hi.
    const auto any = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    pb::objed::Classifier* target = &m;
    // At a node with children the walk goes on to a random child two times in three, so the root,
    // the composites and the leaves all get edited.
    while (target->children_size() > 0 && rng() % 3 != 0)
        target = target->mutable_children(any(0, target->children_size() - 1));
    // Names on both sides of the rule: "gray" and "|gray" give one channel, "blur" and "gray|"
    // give none, and "hog0" gives eight, which a Haar leaf refuses. The modulus used below must
    // match the length of this list, as with kTypes.
    static const char* const kNames[] = {
        "gray",     "hog0",     "canny3",         "gradient9",        "blur", "gray|", "|gray",
        "filter-5", "channel7", "hog0|gradient2", "saturation|canny2"};
    static const char* const kTypes[] = {"haar1StumpClassifier",
                                         "haar3PwClassifier",
                                         "linearClassifier",
                                         "cascadeClassifier",
                                         "meanClassifier",
                                         "treeClassifier",
                                         "bogus"};
    switch (rng() % 8) {
        case 0:
            target->set_width(any(-2, 40));
            break;
        case 1:
            target->set_height(any(-2, 40));
            break;
        case 2:
            if (target->rects_size() > 0)
                setRect(target->mutable_rects(any(0, target->rects_size() - 1)), any(-20, 20), any(-20, 20),
                        any(-3, 30), any(-3, 30));
            break;
        case 3:
            target->clear_rects();
            break;
        case 4:
            target->clear_preprocs();
            target->add_preprocs(kNames[rng() % 11]);
            break;
        case 5:
            if (target->values_size() > 0) target->mutable_values()->RemoveLast();
            break;
        case 6:
            // Only the kind changes; children, rectangles and values stay, so a leaf may become a
            // composite without children.
            target->set_type(kTypes[rng() % 7]);
            break;
        default:
            target->set_threshold(static_cast<int32_t>(rng()));
            target->set_normalize(rng() % 2);
            break;
    }
}

// Edits the message itself instead of its bytes, so every trial reaches the factory and a refusal
// comes from there, not from parsing.
TEST(ModelFuzz, EditedTrees_AreBuiltOnlyWhenSafe) {
    std::mt19937 rng(99);
    std::vector<int> samples(36 * 30);
    for (auto& s : samples) s = static_cast<int>(rng() % 256);
    OwnedImage grey(36, 30, 1, samples);
    pb::objed::Detector d;
    ASSERT_TRUE(parseDetectorModel(seedModel(), d));
    int built = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // A new copy for each trial keeps edits from piling up across trials.
        pb::objed::Classifier tree = d.classifier();
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) editTree(tree, rng);
        std::unique_ptr<Classifier> classifier(Classifier::createFromProtobuf(tree, ""));
        if (!classifier) continue;
        ++built;
        exercise(*classifier, {&grey});
    }
    EXPECT_GT(built, 50);
    // At least one edited tree has to be refused.
    EXPECT_LT(built, 300);
}

}  // namespace
}  // namespace objed
