/*
 * Fills the inherited settings tables for a single mode, so a test decides which document types
 * are supported, and can count how many instances are destroyed.
 */
#pragma once
// Session settings with chosen document type groups (mode "default") for the tracker's tests.
#include "engine/trellid/SessionSettings.h"

#include <atomic>

namespace trackertest {

class TestSettings : public nq::trellid::SessionSettings {
public:
    explicit TestSettings(DocumentTypeGroups groups, std::atomic<int>* deletions = nullptr) : deletions_(deletions) {
        available_modes_ = {"default"};
        current_mode_ = "default";
        supported_document_types_["default"] = std::move(groups);
        // Nothing is enabled at the start, even though the groups are supported.
        enabled_document_types_["default"] = {};
        supported_field_names_["default"] = {};
        enabled_field_names_["default"] = {};
    }
    TestSettings(const TestSettings&) = default;
    ~TestSettings() override {
        // Clones share the counter, so each one's destruction adds one; the counter must outlive
        // them all.
        if (deletions_) ++*deletions_;
    }
    SessionSettings* Clone() const override { return new TestSettings(*this); }

private:
    std::atomic<int>* deletions_;
};

}  // namespace trackertest
