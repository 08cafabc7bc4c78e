// objed-dump MODEL: prints an object detector model file as JSON, with every classifier in its
// kinds' JSON export. Exit status: 0 printed, 2 usage or unreadable file, 3 not a model,
// 4 a classifier tree that the factory refuses (the reason goes to standard error).

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/ModelValidation.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/FileLoader.h"
#include "engine/utils/FilePath.h"

namespace {

// Turns a serialised detector into JSON on standard output in three steps: load the bytes, parse
// them into a message, then walk the message recursively. Loading and parsing failures end the run
// before any JSON is written. A refused classifier does not: the walk goes on, the reason goes to
// standard error, and this status is carried up through the recursion to become the exit status.
constexpr int kRefusedClassifier = 4;

// The detector fields under their JSON export names, in field-number order with the sub-detectors
// and the classifier last (as the detector kinds write them); returns 0 or the exit status of the
// first refused classifier.
int emitDetector(nq::yajl::Emitter& out, const pb::objed::Detector& d) {
    int status = 0;
    // The map stays open for the whole function, so everything emitted below, nested detectors
    // included, lands inside this detector's object.
    nq::yajl::Emitter::MapScope map(out);
    out.EmitValueString("type", d.type());
    // Writes a field only when the model sets it, so an absent field stays distinguishable from
    // one explicitly set to its default.
    const auto value = [&](bool has, const char* key, double v) {
        if (has) out.EmitValueDouble(key, v);
    };
    value(d.has_leftmargin(), "leftMargin", d.leftmargin());
    value(d.has_rightmargin(), "rightMargin", d.rightmargin());
    value(d.has_topmargin(), "topMargin", d.topmargin());
    value(d.has_bottommargin(), "bottomMargin", d.bottommargin());
    value(d.has_xrawstep(), "xRawStep", d.xrawstep());
    value(d.has_yrawstep(), "yRawStep", d.yrawstep());
    value(d.has_xstep(), "xStep", d.xstep());
    value(d.has_ystep(), "yStep", d.ystep());
    value(d.has_minscale(), "minScale", d.minscale());
    value(d.has_maxscale(), "maxScale", d.maxscale());
    value(d.has_stpscale(), "stpScale", d.stpscale());
    if (d.has_mergeincluded()) out.EmitValueBoolean("mergeIncluded", d.mergeincluded());
    value(d.has_overlap(), "overlap", d.overlap());
    // The value argument is evaluated even when the field is absent, so the index needs its own
    // size check besides the flag. A range with one element gives y0 and no y1; an empty one gives
    // neither.
    value(d.yrange_size() > 0, "y0", d.yrange_size() > 0 ? d.yrange(0) : 0);
    value(d.yrange_size() > 1, "y1", d.yrange_size() > 1 ? d.yrange(1) : 0);
    value(d.yscalerange_size() > 0, "y0Scale", d.yscalerange_size() > 0 ? d.yscalerange(0) : 0);
    value(d.yscalerange_size() > 1, "y1Scale", d.yscalerange_size() > 1 ? d.yscalerange(1) : 0);
    value(d.has_ystp(), "yStp", d.ystp());
    if (d.has_multiplicativestpscale()) out.EmitValueBoolean("multiplicativeStpScale", d.multiplicativestpscale());
    if (d.has_numthreads()) out.EmitValueInt("numThreads", d.numthreads());
    if (d.detectors_size() > 0) {
        out.EmitKey("detectorList");
        nq::yajl::Emitter::ArrayScope list(out);
        for (const auto& sub : d.detectors()) {
            const int s = emitDetector(out, sub);
            // Keeps the first failure while the remaining sub-detectors are still printed; a later
            // success cannot reset it.
            if (status == 0) status = s;
        }
    }
    if (d.has_classifier()) {
        std::string fault;
        std::unique_ptr<objed::Classifier> classifier(objed::Classifier::createFromProtobuf(d.classifier(), ""));
        if (!classifier) {
            // The factory gives only null, so the validator is run afterwards to tell the two
            // causes apart: a model that breaks the rules, with the reason filled into fault, or a
            // valid one whose type the factory does not build.
            if (!objed::validateClassifierModel(d.classifier(), &fault))
                fault = "invalid model: " + fault;
            else
                fault = "no classifier kind \"" + d.classifier().type() + "\"";
            std::cerr << "objed-dump: classifier of " << d.type() << " left out: " << fault << "\n";
            status = kRefusedClassifier;
        } else {
            // The key is written only once the classifier exists. A refused tree therefore leaves
            // the member out instead of leaving a key without a value.
            out.EmitKey("classifier");
            if (classifier->serialize(out) < 0) {
                std::cerr << "objed-dump: a classifier kind in the tree has no JSON form\n";
                status = kRefusedClassifier;
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: objed-dump MODEL\n"
        "Prints an object detector model file as JSON, every classifier in its kind's JSON export.\n"
        "Exit status: 0 printed, 2 bad arguments or an unreadable file, 3 not a model, 4 a classifier\n"
        "tree that the factory refuses.\n";
    // Options are handled before the argument count is checked, so --help works with any number of
    // arguments. The first option in order decides: an unknown one ahead of --help gives status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // The size check lets a lone "-" through as a file name.
        if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "objed-dump: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (argc != 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string bytes;
    // Loading reports failure by exception; catching it here turns a missing file into status 2
    // with a message.
    try {
        const nq::utils::FilePath path(std::make_shared<nq::utils::FileLoader>(), argv[1], {}, true);
        bytes = path.GetBinaryFileContent();
    } catch (const std::exception& e) {
        std::cerr << "objed-dump: " << e.what() << "\n";
        return 2;
    }
    pb::objed::Detector model;
    // Needs the complete file in memory, since a message cut short is refused as a whole and
    // nothing of it is printed.
    if (!objed::parseDetectorModel(bytes, model)) {
        std::cerr << "objed-dump: " << argv[1] << " is not a detector model (bad encoding, cut short, a missing "
                  << "required field or nesting deeper than " << objed::kModelNestingLimit << ")\n";
        return 3;
    }
    int status = 0;
    {
        // The inner block destroys the emitter before the flush below, so whatever it still writes
        // on destruction reaches the stream first.
        nq::yajl::Emitter out(std::cout, true, false);
        // A non-zero status here still comes with the printable part of the model on standard
        // output.
        status = emitDetector(out, model);
    }
    std::cout.flush();
    return status;
}
