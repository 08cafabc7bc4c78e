#pragma once
// The data model of the local store: the twenty entities of the server objects and the
// applicant record, with their typed classes.
#include <memory>
#include <string>

namespace store {
class Model;
}

class QVDataModel {
public:
    // The model's name; the store file is "<name>.sqlite".
    static constexpr const char* kName = "QvxSDK";
    // Recorded in the store file; raise it when the model changes.
    static constexpr int kVersion = 1;

    // Built once, on first use.
    static std::shared_ptr<const store::Model> model();
};
