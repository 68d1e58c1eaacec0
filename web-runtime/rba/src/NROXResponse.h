// The decision service's answer read as text: the decision, whether access
// is permitted, the obligation and the transaction id to echo back. Only
// markers are searched; no XML parser runs.
#ifndef RBA_NROXRESPONSE_H
#define RBA_NROXRESPONSE_H

#include <string>

#include "bexsec_axiscpp/AxisTypes.h"

class NROXResponse {
public:
    int parse(const bexsec_axiscpp::AnyType* answer);
    // The same on the answer's text (tests, fuzzing).
    int parseText(const std::string& text);

    bool permitted() const { return permitted_; }
    // "Permit", "Deny", "Indeterminate", "NotApplicable" or null.
    const char* decision() const { return decision_; }
    const char* obligation() const { return hasObligation_ ? obligation_.c_str() : nullptr; }
    const char* transactionID() const { return transactionId_.empty() ? nullptr : transactionId_.c_str(); }

private:
    void searchForTransID(const std::string& text);

    bool permitted_ = false;
    std::string obligation_;
    bool hasObligation_ = false;
    const char* decision_ = nullptr;
    std::string transactionId_;
};

#endif
