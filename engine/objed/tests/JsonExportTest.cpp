// The JSON export of the classifier kinds: keys in their fixed order.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/tests/ModelTestSupport.h"

namespace objed {
namespace {

using namespace objed::test;

// Turns model messages into classifiers, exports them as JSON and compares the complete text, so a
// changed key order or number format fails as surely as a wrong value. The compact form comes from
// an emitter created here, the indented one from the serialize overload that takes a stream.
// Status and text are checked together, because an export that stops with -3 may already have
// written something.
std::string compact(const Classifier& c, int expectedStatus = 0) {
    std::ostringstream out;
    {
        // The emitter has a block of its own and is gone before the stream is read, so anything it
        // hands over only on destruction is included.
        nq::yajl::Emitter emitter(out, false, false);
        EXPECT_EQ(c.serialize(emitter), expectedStatus) << c.type();
    }
    return out.str();
}

// Callers dereference the result at once, so the model must be one the factory accepts: a refusal
// is recorded as a failure, but the null pointer is still returned.
std::unique_ptr<Classifier> build(const pb::objed::Classifier& m) {
    std::unique_ptr<Classifier> c(Classifier::createFromProtobuf(m, ""));
    EXPECT_TRUE(c) << m.type();
    return c;
}

TEST(JsonExport, HaarKinds_WriteTheirKeysInOrder) {
    const std::string r0 = R"({"x":-6,"y":-3,"width":4,"height":6})";
    const std::string r1 = R"({"x":-2,"y":-3,"width":4,"height":6})";
    const std::string r2 = R"({"x":2,"y":-3,"width":4,"height":6})";
    const std::string bins = R"([-1.0,-0.25,0.5,2.0])";
    struct Case {
        const char* kind;
        std::string json;
    };
    // The kinds differ in small ways that readers of the JSON depend on: the one-rectangle stump
    // calls its rectangle "rect" while the piecewise kind says "rect0", and "normalize" appears
    // only with two or three rectangles. Bins and values keep a decimal point, threshold and
    // rectangles are plain integers.
    const Case cases[] = {
        {"haar1StumpClassifier",
         R"({"type":"haar1StumpClassifier","width":25,"height":25,"preproc":"gray","values":[1.0,-0.5],"threshold":40,"rect":)" +
             r0 + "}"},
        {"haar2StumpClassifier",
         R"({"type":"haar2StumpClassifier","width":25,"height":25,"normalize":false,"preproc":"gray","values":[1.0,-0.5],"threshold":40,"rect0":)" +
             r0 + R"(,"rect1":)" + r1 + "}"},
        {"haar3StumpClassifier",
         R"({"type":"haar3StumpClassifier","width":25,"height":25,"normalize":true,"preproc":"gray","values":[1.0,-0.5],"threshold":40,"rect0":)" +
             r0 + R"(,"rect1":)" + r1 + R"(,"rect2":)" + r2 + "}"},
        {"haar1PwClassifier", R"({"type":"haar1PwClassifier","width":25,"height":25,"preproc":"gray","rect0":)" + r0 +
                                  R"(,"bins":)" + bins + "}"},
        {"haar2PwClassifier",
         R"({"type":"haar2PwClassifier","width":25,"height":25,"normalize":false,"preproc":"gray","rect0":)" + r0 +
             R"(,"rect1":)" + r1 + R"(,"bins":)" + bins + "}"},
        {"haar3PwClassifier",
         R"({"type":"haar3PwClassifier","width":25,"height":25,"normalize":true,"preproc":"gray","rect0":)" + r0 +
             R"(,"rect1":)" + r1 + R"(,"rect2":)" + r2 + R"(,"bins":)" + bins + "}"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(*build(haarLeaf(c.kind))), c.json);
}

TEST(JsonExport, CompositeKinds_WriteTheirChildrenInline) {
    // The child text is taken from the exporter itself; its exact form is pinned by the test
    // above, so this one checks only the wrapping.
    const std::string leaf = compact(*build(haarLeaf("haar1PwClassifier")));
    for (const char* kind : {"maxClassifier", "cascadeClassifier", "parallelClassifier", "additiveClassifier"}) {
        pb::objed::Classifier m = node(kind);
        *m.add_children() = haarLeaf("haar1PwClassifier");
        *m.add_children() = haarLeaf("haar1PwClassifier");
        const std::string head = std::string(R"("type":")") + kind + R"(","width":25,"height":25)";
        const std::string list = R"("clList":[)" + leaf + "," + leaf + "]";
        // The additive kind writes its child list before type, width and height; the other three
        // write it after them.
        const bool listFirst = std::string(kind) == "additiveClassifier";
        EXPECT_EQ(compact(*build(m)), "{" + (listFirst ? list + "," + head : head + "," + list) + "}");
    }
}

TEST(JsonExport, KindWithoutJsonForm_StopsTheExport) {
    pb::objed::Classifier linear = node("linearClassifier");
    *linear.add_children() = haarLeaf("haar1PwClassifier");
    linear.add_values(1);
    // The linear kind refuses before the first character, so a lone export leaves the text empty;
    // the stream overload below behaves the same.
    EXPECT_EQ(compact(*build(linear), -3), "");
    std::ostringstream untouched;
    EXPECT_EQ(build(linear)->serialize(untouched), -3);
    EXPECT_EQ(untouched.str(), "");

    pb::objed::Classifier cascade = node("cascadeClassifier");
    *cascade.add_children() = linear;
    *cascade.add_children() = haarLeaf("haar1PwClassifier");
    // The cascade has already written its own keys and opened the list when its first child fails.
    // It passes on -3 and skips the second child, although that one could be written. The text
    // left behind is well-formed and looks like a cascade without children, so only the status
    // tells that the export is incomplete.
    EXPECT_EQ(compact(*build(cascade), -3), R"({"type":"cascadeClassifier","width":25,"height":25,"clList":[]})");
}

TEST(JsonExport, StreamForm_IsBeautifiedAndRectsWriteDoubles) {
    std::ostringstream out;
    EXPECT_EQ(build(haarLeaf("haar1PwClassifier"))->serialize(out), 0);
    // A line break is enough to tell the indented form from the compact one, which has none.
    EXPECT_NE(out.str().find('\n'), std::string::npos);
    EXPECT_NE(out.str().find("\"bins\""), std::string::npos);

    std::ostringstream doubles;
    {
        nq::yajl::Emitter emitter(doubles, false, false);
        // With double coordinates whole numbers keep their fraction: 0 becomes 0.0 and 1 becomes
        // 1.0, unlike the integer rectangles of the leaves.
        EXPECT_EQ(rectToData<double>(emitter, Rect<double>(0.25, 0, 1, 0.5)), 0);
    }
    EXPECT_EQ(doubles.str(), R"({"x":0.25,"y":0.0,"width":1.0,"height":0.5})");
}

}  // namespace
}  // namespace objed
