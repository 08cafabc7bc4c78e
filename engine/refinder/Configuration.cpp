/*
 * Fills a Configuration from JSON text, checking the values that later code sizes or indexes its
 * work by. The file reader only loads the text and passes it on; the string reader then takes the
 * sections in turn, and forms go down through the form and pin readers. Values are stored as each
 * section is read, so a failure part way leaves the earlier ones changed. Once the text has
 * parsed, exceptions from the nodes end in the status -1.
 */
#include "engine/refinder/Configuration.h"

#include "engine/json/Parser.h"
#include "engine/utils/FilePath.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace nq::refinder {

namespace {

// A pin is a part of the frame: its corners may reach a frame beyond each side, no further.
constexpr double kPinLowest = -1.0;
constexpr double kPinHighest = 2.0;
// Form matching tries every choice of lines for each side: lines_count^4 variants per form.
constexpr int kMaxLinesCount = 16;

bool WithinPinRange(double v) { return std::isfinite(v) && v >= kPinLowest && v <= kPinHighest; }

}  // namespace

MinRect2d PinFromNode(const nq::yajl::Node& node) {
    const MinRect2d pin{node[0].Double(), node[1].Double(), node[2].Double(), node[3].Double()};
    // The sizes are tested as "not at least 0" so that NaN is refused as well. The far corner is
    // checked on its own: x = 1.5 and width = 0.6 are each in range, but their sum 2.1 is not.
    if (!WithinPinRange(pin.x) || !WithinPinRange(pin.y) || !(pin.width >= 0) || !(pin.height >= 0) ||
        !WithinPinRange(pin.x + pin.width) || !WithinPinRange(pin.y + pin.height))
        node.ThrowInvalidArgument(
            "every one of \"pins\" must lie within [-1, 2] of the frame, with sizes of at least 0");
    return pin;
}

std::vector<MinRect2d> FormFromNode(const nq::yajl::Node& node) {
    const nq::yajl::Node pins = node["pins"];
    std::vector<MinRect2d> form;
    const size_t n = pins.Length();
    form.reserve(n);
    for (size_t i = 0; i < n; ++i) form.push_back(PinFromNode(pins[i]));
    return form;
}

int Configuration::ReadFromString(const std::string& text) {
    // Not JSON at all: the parser's exception goes to the caller.
    const nq::yajl::Parser parser(text, "");
    try {
        const nq::yajl::Node root = parser.GetRoot();
        // A missing key sets this back to true, while a missing section below leaves its fields as
        // they were.
        multithreading_enabled =
            root.HasChild("multithreading_enabled") ? root["multithreading_enabled"].Boolean() : true;

        if (root.HasChild("general")) {
            const nq::yajl::Node general = root["general"];
            // Both keys are required once the section exists. They go into locals first, so a bad
            // value changes neither field, and 65535 is the most the 16-bit width can hold.
            const int variants = general["variants_per_result"].Int();
            const int width = general["scaled_image_width"].Int();
            if (variants < 0 || width < 0 || width > 65535) return -1;
            variants_per_result = variants;
            scaled_image_width = static_cast<uint16_t>(width);
            if (general.HasChild("forms")) {
                const nq::yajl::Node list = general["forms"];
                // Forms are gathered aside and moved in at the end, so one bad form leaves the
                // previous list whole. An empty list clears it, and the solver then runs its
                // general search.
                std::vector<std::vector<MinRect2d>> read;
                const size_t n = list.Length();
                for (size_t i = 0; i < n; ++i) {
                    const nq::yajl::Node form = list[i];
                    read.push_back(FormFromNode(form));
                    // The solver places the first four pins as the document's corners.
                    if (read.back().size() < 4)
                        form.ThrowInvalidArgument("a form needs at least 4 pins, it has " +
                                                  std::to_string(read.back().size()));
                }
                forms = std::move(read);
            }
        }

        if (root.HasChild("line_detection")) {
            const nq::yajl::Node lines = root["line_detection"];
            const int threshold = lines["gradient_threshold"].Int();
            // The range is checked before narrowing to 8 bits, where 256 would turn into 0.
            if (threshold < 0 || threshold > 255) return -1;
            line_detection.gradient_threshold = static_cast<uint8_t>(threshold);
            line_detection.use_components = lines["use_components"].Boolean();
            const nq::yajl::Node count = lines["lines_count"];
            // The limit of 16 already means 16^4 = 65536 variants per form. The two settings above
            // are stored by now and stay changed if this throws.
            if (count.Int() > kMaxLinesCount)
                count.ThrowInvalidArgument("lines_count must be at most " + std::to_string(kMaxLinesCount));
            line_detection.lines_count = count.Int();
        }

        if (!root.HasChild("selector")) return 0;
        const nq::yajl::Node sel = root["selector"];
        // These keys are optional, and an absent one keeps the field's present value.
        const std::pair<const char*, double*> numbers[] = {{"angle_threshold", &selector.angle_threshold},
                                                           {"corner_threshold", &selector.corner_threshold},
                                                           {"ratio_threshold", &selector.ratio_threshold},
                                                           {"focal_length", &selector.focal_length}};
        for (const auto& [key, field] : numbers)
            if (sel.HasChild(key)) *field = sel[key].Double();
        // Unlike the numbers above, this one is reset when absent, which switches the corner-angle
        // check off even if an earlier read had set it.
        selector.perspective_cosangle_delta = -1;
        if (sel.HasChild("perspective_cosangle_delta"))
            selector.perspective_cosangle_delta = sel["perspective_cosangle_delta"].Double();

        const nq::yajl::Node expected = sel["expected_size"];
        std::vector<nq::size2<int>> sizes;
        // The first element alone decides the layout: [3, 2] is one size, [[3, 2], [1, 1]] is two.
        if (expected[0].IsArray()) {
            const size_t n = expected.Length();
            for (size_t i = 0; i < n; ++i) sizes.emplace_back(expected[i][0].Int(), expected[i][1].Int());
        } else {
            sizes.emplace_back(expected[0].Int(), expected[1].Int());
        }
        selector.expected_sizes_ = std::move(sizes);

        selector.predefined_orientation = false;
        if (sel.HasChild("predefined_orientation"))
            selector.predefined_orientation = sel["predefined_orientation"].Boolean();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to read refinder config: %s", e.what());
        return -1;
    }
}

int Configuration::ReadFromFile(const nq::utils::FilePath& path) {
    const int status = ReadFromString(path.GetTextFileContent());
    return status >= 0 ? 0 : status;
}

}  // namespace nq::refinder
