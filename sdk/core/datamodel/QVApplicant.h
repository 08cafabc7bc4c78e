#pragma once
#include "platform/store/ManagedObject.h"

// The one record of the current applicant; never mapped from JSON. Its token stays empty:
// the access token is never written to the store.
class QVApplicant : public store::ManagedObject {
public:
    static std::string entityName() { return "QVApplicant"; }

    std::string applicantID() const { return stringValue("applicantID"); }
    void setApplicantID(const std::string& v) { setValue("applicantID", v); }
    std::string name() const { return stringValue("name"); }
    void setName(const std::string& v) { setValue("name", v); }
};
