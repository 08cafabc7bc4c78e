/*
 * Builds test input at two levels: raw protobuf wire bytes, and ready-made classifier messages.
 * The byte helpers stack on varint, which encodes tags, lengths and integer values, and their
 * results can be joined with + into a message. The message helpers return nodes by value, which
 * tests then edit or nest.
 */
#pragma once
// Hand-written wire bytes and small model messages for the object detector's tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/objed/proto/detector.pb.h"

namespace objed::test {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop tests at its end, so 0 still gives one byte.
inline std::string varint(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
    return out;
}
inline std::string tag(int field, int wire) { return varint(static_cast<uint64_t>(field) << 3 | wire); }
inline std::string fixed64(double d) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &d, 8);
    return out;
}
inline std::string lengthDelimited(int field, const std::string& payload) {
    return tag(field, 2) + varint(payload.size()) + payload;
}
inline std::string varintField(int field, uint64_t v) { return tag(field, 0) + varint(v); }
inline std::string doubleField(int field, double d) { return tag(field, 1) + fixed64(d); }

inline void setRect(pb::objed::Rect* r, double x, double y, double w, double h) {
    r->set_x(x);
    r->set_y(y);
    r->set_width(w);
    r->set_height(h);
}

inline pb::objed::Classifier node(const std::string& type, int w = 25, int h = 25) {
    pb::objed::Classifier m;
    m.set_type(type);
    m.set_width(w);
    m.set_height(h);
    return m;
}

// A leaf of the given Haar kind with in-window rectangles and its needed entries.
inline pb::objed::Classifier haarLeaf(const std::string& type, const std::string& preproc = "gray") {
    pb::objed::Classifier m = node(type);
    // A kind whose name has neither 1 nor 2 counts as having three rectangles.
    const int rects = type.find('1') != std::string::npos ? 1 : type.find('2') != std::string::npos ? 2 : 3;
    // The rectangles lie side by side, starting at columns -6, -2 and 2.
    for (int i = 0; i < rects; ++i) setRect(m.add_rects(), -6 + 4 * i, -3, 4, 6);
    m.add_preprocs(preproc);
    const bool stump = type.find("Stump") != std::string::npos;
    // A stump gets two values, the other kinds a table of four.
    const std::vector<double> values = stump ? std::vector<double>{1.0, -0.5} : std::vector<double>{-1, -0.25, 0.5, 2};
    for (double v : values) m.add_values(v);
    if (stump) m.set_threshold(40);
    if (rects > 1) m.set_normalize(type.find('3') != std::string::npos);
    return m;
}

inline const char* const kHaarKinds[] = {"haar1StumpClassifier", "haar2StumpClassifier", "haar3StumpClassifier",
                                         "haar1PwClassifier",    "haar2PwClassifier",    "haar3PwClassifier"};

}  // namespace objed::test
