#include "junctions/sso/FssoLoginPage.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "fsso_report.h"
#include "webcore/dvw_utf8.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

// Reads a required key of the page's stanza; a missing key is reported
// with the reader's error when there is one.
bool readRequired(stanzaFile* reader, const char* stanza, const char* key, std::string* value,
                  std::string* output, unsigned long* status) {
    if (stzMoveEntry(reader, stanza, key)) {
        *value = reader->value != nullptr ? reader->value : "";
        return true;
    }
    if (reader->error != nullptr) {
        fsso_report(output, QNFWA2008E, stanza, reader->error);
    } else {
        fsso_report(output, QNFWA1951E, stanza, key);
    }
    *status = QNFWA2012E;
    return false;
}

bool readOptional(stanzaFile* reader, const char* stanza, const char* key, std::string* value) {
    if (!stzMoveEntry(reader, stanza, key)) return false;
    *value = reader->value != nullptr ? reader->value : "";
    return true;
}

}  // namespace

void FssoLoginPage::readLoginPageStz(const char*, stanzaFile* reader, const char* stanza,
                                     bool caseSensitive, std::string* output,
                                     unsigned long* status) {
    *status = 0;
    if (!readRequired(reader, stanza, "login-page", &pagePattern_, output, status)) return;
    if (pagePattern_.empty() || pagePattern_[0] != '/') {
        fsso_report(output, QNFWA2013E);
        *status = QNFWA2012E;
        return;
    }
    if (!caseSensitive) {
        char* lower = dvw_utf8_strtolower(pagePattern_.c_str());
        if (lower == nullptr) {
            fsso_report(output, QNFWA2013E);
            *status = QNFWA2012E;
            return;
        }
        pagePattern_ = lower;
        std::free(lower);
    }
    readOptional(reader, stanza, "login-form-response-pattern", &responsePattern_);
    readOptional(reader, stanza, "default-login-form-action", &defaultAction_);
    if (!readRequired(reader, stanza, "login-form-action", &actionPattern_, output, status)) return;
    if (!readRequired(reader, stanza, "vyn-resource", &vynResource_, output, status)) return;

    std::string charset;
    if (readOptional(reader, stanza, "add-charset-utf8-to-encoding", &charset)) {
        const char* v = charset.c_str();
        if (strcasecmp(v, "yes") == 0 || strcasecmp(v, "true") == 0 || charset == "1") {
            addCharset_ = true;
        } else if (strcasecmp(v, "no") == 0 || strcasecmp(v, "false") == 0 || charset == "0") {
            addCharset_ = false;
        } else {
            const std::string insert =
                std::string("[") + stanza + "] add-charset-utf8-to-encoding = " + charset;
            fsso_report(output, QNFWA0306E, insert.c_str());
            *status = QNFWA2012E;
            return;
        }
    }

    std::string argStanza;
    if (!readRequired(reader, stanza, "argument-stanza", &argStanza, output, status)) return;
    if (!stzMoveStanza(reader, argStanza.c_str())) {
        if (reader->error != nullptr) {
            fsso_report(output, QNFWA2008E, argStanza.c_str(), reader->error);
        } else {
            fsso_report(output, QNFWM4024E, argStanza.c_str());
        }
        *status = QNFWA2012E;
        return;
    }
    stzMoveFirstEntry(reader);
    while (reader->error == nullptr && reader->key != nullptr) {
        auto argument = std::make_unique<FssoAuthnArg>();
        FssoAuthnArg* arg = argument.get();
        arguments_.push_back(std::move(argument));
        arg->readFssoArg(reader->key, reader->value != nullptr ? reader->value : "", output, status);
        if (*status != 0) return;
        if (!stzMoveNextEntry(reader)) break;
    }
    if (reader->error != nullptr) {
        fsso_report(output, QNFWA2008E, argStanza.c_str(), reader->error);
        *status = QNFWA2012E;
    }
}

bool FssoLoginPage::matchesRequest(const char* url) const {
    return url != nullptr && wildmat(url, pagePattern_.c_str()) != 0;
}

bool FssoLoginPage::matchesAction(const char* action) const {
    return action != nullptr && wildmat(action, actionPattern_.c_str()) != 0;
}

bool FssoLoginPage::matchesResponse(const char* text, std::size_t length) const {
    if (responsePattern_.empty() || text == nullptr || length == 0) return true;
    const std::string body(text, length);
    return wildmat(body.c_str(), responsePattern_.c_str()) != 0;
}

void FssoLoginPage::print() const {
    std::printf("Page pattern: %s\n", pagePattern_.c_str());
    std::printf("Action pattern: %s\n", actionPattern_.c_str());
    std::printf("VYN resource: %s\n", vynResource_.c_str());
    for (const auto& argument : arguments_) argument->print();
}
