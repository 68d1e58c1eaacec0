/*
 * Turns the answer's pieces into one text and picks the decision out of it by plain substring
 * search. A Permit or Deny is then searched for an obligation id and a transaction id; other
 * outcomes end early with access not permitted. The members are filled as markers are found and
 * are not reset between calls, so one object serves one answer.
 */
#include "NROXResponse.h"

#include "RBAMsg.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_msgs.h"

namespace {

constexpr const char* kTransactionId = "urn:corvane:security:authentication:obligation.transactionId";

}  // namespace

// A null answer or one without pieces is parsed as empty text, which leaves the decision null and
// access not permitted; the result is still 0.
int NROXResponse::parse(const bexsec_axiscpp::AnyType* answer) {
    std::string text;
    if (answer != nullptr) {
        if (answer->_size == 1 && answer->_array[0] != nullptr) {
            text = answer->_array[0];
        } else {
            for (int i = 0; i < answer->_size; ++i)
                if (answer->_array[i] != nullptr) text += answer->_array[i];
        }
    }
    return parseText(text);
}

int NROXResponse::parseText(const std::string& text) {
    DVWSOAP_TRACE(&nroxtrc, 6, "XACML Response: %s\n", text.c_str());
    // The order of the tests decides, not the place in the text.
    static const std::pair<const char*, const char*> markers[] = {{">Permit</", "Permit"},
                                                                  {">Deny</", "Deny"},
                                                                  {">Indeterminate</", "Indeterminate"},
                                                                  {">NotApplicable</", "NotApplicable"}};
    for (const auto& [marker, name] : markers) {
        if (text.find(marker) == std::string::npos) continue;
        decision_ = name;
        break;
    }
    if (decision_ == nullptr) return 0;
    // Comparing pointers is enough here because decision_ was copied from this same static table.
    const bool permit = decision_ == markers[0].second;
    if (permit) permitted_ = true;
    if (!permit && decision_ != markers[1].second) return 0;

    const std::string start = "ObligationId=\"";
    const size_t at = text.find(start);
    if (at != std::string::npos) {
        const size_t from = at + start.size();
        const size_t end = text.find("\"><", from);
        if (end == std::string::npos) {
            DVWSOAP_TRACE(&nroxtrc, 3, "The obligation id of the answer has no end\n");
            if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0310W);
            // An obligation that cannot be read withdraws a Permit already noted, so access is not
            // granted on a condition that was lost. decision_ still says "Permit".
            permitted_ = false;
        } else {
            obligation_ = text.substr(from, end - from);
            hasObligation_ = true;
        }
    }
    searchForTransID(text);
    return 0;
}

void NROXResponse::searchForTransID(const std::string& text) {
    const size_t at = text.find(kTransactionId);
    if (at == std::string::npos) {
        DVWSOAP_TRACE(&nroxtrc, 8, "The answer holds no transaction id\n");
        return;
    }
    const size_t gt = text.find('>', at);
    if (gt == std::string::npos) {
        DVWSOAP_TRACE(&nroxtrc, 3, "The transaction id of the answer has no value\n");
        return;
    }
    const size_t lt = text.find('<', gt + 1);
    if (lt == std::string::npos) {
        DVWSOAP_TRACE(&nroxtrc, 3, "The transaction id of the answer has no end\n");
        return;
    }
    // The value lies between the end of the tag that names the id and the next tag: for
    // transactionId">42</ it is "42". An empty value makes transactionID() return null.
    transactionId_ = text.substr(gt + 1, lt - gt - 1);
}
