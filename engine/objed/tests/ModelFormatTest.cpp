// The model messages on the wire, their conversions, and every kind's message round trip.

#include <gtest/gtest.h>

#include <memory>

#include "engine/objed/Classifier.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/tests/ModelTestSupport.h"

namespace objed {
namespace {

using namespace objed::test;

// Checks the model messages against bytes put together field by field, so parser and writer are
// each measured by the wire format and not merely by one another. Small helpers produce single
// fields, and this one joins type, width and height, which a classifier cannot go without, with
// any further fields. Later tests go one level up: a message becomes a classifier, is exported
// again and must give the same bytes. The factory's refusals and its handling of unknown children
// close the file.
std::string classifierBytes(const std::string& type, int w, int h, const std::string& rest = "") {
    return lengthDelimited(1, type) + varintField(2, w) + varintField(3, h) + rest;
}

TEST(ModelFormat, HandWrittenBytes_ParseByTheWireRules) {
    // Repeated doubles unpacked (one tag per value) and packed (one length-delimited field).
    const std::string unpacked = doubleField(5, 1.5) + doubleField(5, -2.0);
    // One tag and one length of 16 cover both values, 8 bytes each, where the unpacked form
    // repeats the tag. A parser has to accept either, so the rest of the test runs on both.
    const std::string packed = lengthDelimited(5, fixed64(1.5) + fixed64(-2.0));
    for (const std::string& values : {unpacked, packed}) {
        const std::string bytes = lengthDelimited(1, "simpleDetector") +
                                  lengthDelimited(4, classifierBytes("maxClassifier", 24, 20, values)) + tag(16, 0) +
                                  varint(0) +           // two-byte tag 0x80 0x01
                                  varintField(99, 7) +  // unknown field: skipped
                                  varintField(13, 3) +  // minScale with the wrong wire type: skipped
                                  lengthDelimited(18, fixed64(0.25) + fixed64(0.75));  // packed yRange
        pb::objed::Detector d;
        ASSERT_TRUE(parseDetectorModel(bytes, d));
        EXPECT_EQ(d.type(), "simpleDetector");
        EXPECT_EQ(d.classifier().width(), 24);
        EXPECT_EQ(d.classifier().height(), 20);
        ASSERT_EQ(d.classifier().values_size(), 2);
        EXPECT_EQ(d.classifier().values(0), 1.5);
        EXPECT_EQ(d.classifier().values(1), -2.0);
        // The field was sent with value 0, so it is present and false. That differs from a field
        // never sent, as with minScale, whose only occurrence was skipped for its wire type.
        EXPECT_TRUE(d.has_mergeincluded());
        EXPECT_FALSE(d.mergeincluded());
        EXPECT_FALSE(d.has_minscale());
        ASSERT_EQ(d.yrange_size(), 2);
        EXPECT_EQ(d.yrange(1), 0.75);
    }
    // The tag is 16 << 3 | 0 = 128. It needs two groups of seven bits: the low one is 0 and
    // carries the continuation bit, giving 0x80, and the high one is 1.
    EXPECT_EQ(tag(16, 0), std::string("\x80\x01", 2));
}

TEST(ModelFormat, IncompleteOrBrokenBytes_AreRefused) {
    // This leaf ends up three classifiers deep, inside a cascade inside a max classifier, so the
    // check for required fields has to descend through the whole tree.
    const std::string deepLeaf = lengthDelimited(1, "haar1StumpClassifier") + varintField(2, 5);  // no height
    const std::string cascade = classifierBytes("cascadeClassifier", 5, 5, lengthDelimited(4, deepLeaf));
    const std::string good =
        lengthDelimited(1, "simpleDetector") + lengthDelimited(4, classifierBytes("maxClassifier", 5, 5));
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
    };
    // A detector needs its type but not its classifier, so leaving out field 4 is fine. The
    // rectangle carries fields 1 to 3 and lacks the fourth. Dropping the last byte makes the
    // length of field 4 one larger than what follows, and the next case claims 50 bytes where 3
    // remain. A varint may take at most ten bytes, so eleven that all announce a continuation can
    // never end.
    const Case cases[] = {
        {"good", good, true},
        {"no field 4", lengthDelimited(1, "simpleDetector"), true},
        {"empty model lacks the type", "", false},
        {"classifier without height deep in the tree",
         lengthDelimited(1, "simpleDetector") +
             lengthDelimited(4, classifierBytes("maxClassifier", 5, 5, lengthDelimited(4, cascade))),
         false},
        {"rect missing a field",
         lengthDelimited(1, "d") +
             lengthDelimited(
                 4, classifierBytes("m", 1, 1,
                                    lengthDelimited(6, doubleField(1, 1) + doubleField(2, 1) + doubleField(3, 1)))),
         false},
        {"cut short", good.substr(0, good.size() - 1), false},
        {"length beyond the data", lengthDelimited(1, "simpleDetector") + tag(4, 2) + varint(50) + "abc", false},
        {"bad varint", lengthDelimited(1, "simpleDetector") + tag(22, 0) + std::string(11, '\xFF'), false},
    };
    for (const auto& c : cases) {
        pb::objed::Detector d;
        EXPECT_EQ(parseDetectorModel(c.bytes, d), c.parses) << c.name;
    }
}

// A detector whose classifier tree is `levels` classifiers deep.
std::string nestedModel(int levels) {
    pb::objed::Classifier leaf = node("maxClassifier", 1, 1);
    // Builds from the inside out. The leaf is the first level, so the loop adds levels - 1
    // parents: for 3 it runs twice. Moving the tree into its new parent avoids copying it at each
    // level.
    for (int i = 1; i < levels; ++i) {
        pb::objed::Classifier parent = node("maxClassifier", 1, 1);
        *parent.add_children() = std::move(leaf);
        leaf = std::move(parent);
    }
    pb::objed::Detector d;
    d.set_type("simpleDetector");
    *d.mutable_classifier() = leaf;
    return d.SerializeAsString();
}

TEST(ModelFormat, NestingBeyond64_IsRefused) {
    pb::objed::Detector d;
    // The limit counts classifiers only: 64 of them pass although the detector is one more message
    // around them.
    EXPECT_TRUE(parseDetectorModel(nestedModel(64), d));
    EXPECT_FALSE(parseDetectorModel(nestedModel(65), d));
    EXPECT_FALSE(parseDetectorModel(nestedModel(500), d));
}

TEST(ModelFormat, Writer_OrdersFieldsAndWritesNegativeIntsAsTenBytes) {
    pb::objed::Classifier m = node("haar1StumpClassifier", 3, 3);
    m.set_threshold(-1);
    const std::string bytes = m.SerializeAsString();
    // A negative int is sign-extended to 64 bits before it is written. Ten groups of seven bits
    // are needed, so -1 becomes nine bytes of 0xFF, which cover 63 bits, and a last byte 0x01 for
    // the remaining one.
    EXPECT_EQ(bytes, classifierBytes("haar1StumpClassifier", 3, 3, tag(8, 0) + std::string(9, '\xFF') + "\x01"));

    pb::objed::Detector d;
    // The setters run in the order 22, 18, 1, but the bytes must come out by ascending field
    // number. The repeated doubles are written unpacked, with a tag for each value.
    d.set_numthreads(2);
    d.add_yrange(0.5);
    d.add_yrange(1.0);
    d.set_type("yScaleDetector");
    EXPECT_EQ(d.SerializeAsString(),
              lengthDelimited(1, "yScaleDetector") + doubleField(18, 0.5) + doubleField(18, 1.0) + varintField(22, 2));
}

TEST(ModelFormat, RectAndIntervalConversions) {
    pb::objed::Rect r;
    setRect(&r, -0.5, 0.5, 10.49, 10.5);
    // Conversion to int rounds to nearest, with halves going away from zero: -0.5 becomes -1 and
    // 0.5 becomes 1, 10.49 becomes 10 and 10.5 becomes 11. Cutting off the fraction would give 0,
    // 0, 10 and 10.
    EXPECT_EQ(protobufToRect<int>(r), (Rect<int>(-1, 1, 10, 11)));
    EXPECT_EQ(protobufToRect<double>(r), (Rect<double>(-0.5, 0.5, 10.49, 10.5)));
    const pb::objed::Rect back = rectToProtobuf(Rect<int>(-3, 4, 5, 6));
    EXPECT_TRUE(back.IsInitialized());
    EXPECT_EQ(back.x(), -3.0);
    EXPECT_EQ(back.height(), 6.0);

    pb::objed::Interval i;
    i.set_lower(-2.5);
    i.set_upper(-0.4);
    // Intervals round the same way at both ends: -2.5 becomes -3 and -0.4 becomes 0. Rounding down
    // would turn the upper bound into -1.
    EXPECT_EQ(protobufToInterval<int>(i), (Interval<int>(-3, 0)));
    const pb::objed::Interval ib = intervalToProtobuf(Interval<int>(7, 9));
    EXPECT_TRUE(ib.IsInitialized());
    EXPECT_EQ(ib.upper(), 9.0);
}

// The messages of every kind this module builds, with every field their kinds read.
std::vector<pb::objed::Classifier> everyKind() {
    std::vector<pb::objed::Classifier> models;
    for (const char* kind : kHaarKinds) models.push_back(haarLeaf(kind));
    for (const char* kind : {"maxClassifier", "additiveClassifier", "cascadeClassifier", "parallelClassifier"}) {
        // The two children differ in kind and image name, so swapped or lost children change the
        // bytes in the round trip.
        pb::objed::Classifier m = node(kind);
        *m.add_children() = haarLeaf("haar2StumpClassifier");
        *m.add_children() = haarLeaf("haar1PwClassifier", "gray|gradient1");
        models.push_back(m);
    }
    pb::objed::Classifier linear = node("linearClassifier");
    *linear.add_children() = haarLeaf("haar3PwClassifier");
    *linear.add_children() = haarLeaf("haar1StumpClassifier");
    // One weight per child, matched by index.
    linear.add_values(0.5);
    linear.add_values(-3);
    models.push_back(linear);
    // The first child below is picked from the list by position, so adding, removing or reordering
    // entries before it changes what this cascade contains.
    pb::objed::Classifier nested = node("cascadeClassifier");
    *nested.add_children() = models[6];
    *nested.add_children() = linear;
    models.push_back(nested);
    return models;
}

TEST(ModelFormat, EveryKind_RoundTripsThroughItsMessage) {
    for (const auto& model : everyKind()) {
        std::unique_ptr<Classifier> classifier(Classifier::createFromProtobuf(model, ""));
        ASSERT_TRUE(classifier) << model.type();
        EXPECT_EQ(classifier->type(), model.type());
        const std::string bytes = classifier->serializeToProtobuf().SerializeAsString();
        pb::objed::Classifier parsed;
        ASSERT_TRUE(parseClassifierModel(bytes, parsed)) << model.type();
        // The parsed export is compared with the original model, so a field that a kind reads but
        // does not write back shows up as a difference in bytes.
        EXPECT_EQ(parsed.SerializeAsString(), model.SerializeAsString()) << model.type();
        // A clone exports the same message.
        std::unique_ptr<Classifier> copy(classifier->clone());
        EXPECT_EQ(copy->serializeToProtobuf().SerializeAsString(), bytes) << model.type();
    }
}

TEST(ModelFormat, Factory_ComparesTypesExactly) {
    // Names must match to the letter: other capitals, a trailing space or an empty string give
    // null and no nearest match.
    for (const char* type : {"", "MaxClassifier", "maxClassifier ", "maxclassifier", "unknown"}) {
        EXPECT_EQ(Classifier::createFromProtobuf(node(type), "models"), nullptr) << type;
    }
    Classifier* max = Classifier::createFromProtobuf(node("maxClassifier"), "");
    ASSERT_NE(max, nullptr);
    Classifier::destroy(max);
    // destroy resets the caller's pointer, so a second call on the same variable finds null.
    EXPECT_EQ(max, nullptr);
    Classifier::destroy(max);  // null: nothing happens

    // A child of unknown kind is dropped, and a linear child keeps the weight of its own index.
    pb::objed::Classifier linear = node("linearClassifier");
    *linear.add_children() = node("bogusClassifier");
    *linear.add_children() = haarLeaf("haar1PwClassifier");
    linear.add_values(0.25);
    linear.add_values(4);
    // An unknown child does not make the whole classifier fail; it is built from the children that
    // remain.
    std::unique_ptr<Classifier> built(Classifier::createFromProtobuf(linear, ""));
    ASSERT_TRUE(built);
    const pb::objed::Classifier out = built->serializeToProtobuf();
    ASSERT_EQ(out.children_size(), 1);
    ASSERT_EQ(out.values_size(), 1);
    // The surviving child had index 1, so its weight is 4. Handing out weights by counting only
    // the children that were built would give it 0.25, which belongs to the dropped one.
    EXPECT_EQ(out.values(0), 4.0);
}

}  // namespace
}  // namespace objed
