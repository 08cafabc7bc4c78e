// The detection engine's configuration bundle. An input starting like a ZIP archive is the whole
// bundle; any other input is its main JSON, packed with a working finder configuration and
// detector model. Whatever loads spawns a session that processes a small frame; every refusal is
// a std::exception.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/trellid/RecognitionEngine.h"
#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/SessionSettings.h"
#include "engine/utils/testing/ZipBuilder.h"
#include "tools/trellid-models/DetectorModels.h"

namespace {

constexpr const char* kFinder = R"({"multithreading_enabled": false,
 "general": {"variants_per_result": 3, "scaled_image_width": 160},
 "line_detection": {"gradient_threshold": 10, "use_components": true, "lines_count": 6},
 "selector": {"focal_length": 0.9, "ratio_threshold": 0.1, "perspective_cosangle_delta": 0.2,
              "expected_size": [86, 54], "predefined_orientation": false}})";

std::string Bundle(std::string mainJson) {
    static const std::string model = trellid_models::OrientationModel();
    return nq::testing::MakeZip({{"trellid.json", R"({"bundle_filename": "main.json"})"},
                                 {"main.json", std::move(mainJson)},
                                 {"refinder_general.json", kFinder},
                                 {"objed_model.pb", model}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string bundle;
    try {
        bundle = input.starts_with("PK\x03\x04") ? input : Bundle(input);
    } catch (const std::exception&) {
        return 0;  // the archive builder refused the text
    }
    try {
        nq::trellid::RecognitionEngine engine(reinterpret_cast<unsigned char*>(bundle.data()), bundle.size());
        const std::unique_ptr<nq::trellid::SessionSettings> settings(engine.CreateSessionSettings());
        settings->AddEnabledDocumentTypes("*");
        const std::unique_ptr<nq::trellid::RecognitionSession> session(engine.SpawnSession(*settings, nullptr));
        std::vector<std::uint8_t> frame(160 * 120 * 3, 40);
        for (int y = 30; y < 90; ++y)
            for (int x = 30 * 3; x < 130 * 3; ++x) frame[static_cast<std::size_t>(y * 160 * 3 + x)] = 210;
        (void)session->ProcessSnapshot(frame.data(), frame.size(), 160, 120, 160 * 3, 3,
                                       nq::trellid::ImageOrientation::Landscape);
    } catch (const std::exception&) {
    }
    return 0;
}
