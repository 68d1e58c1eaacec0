#include "junctions/sso/FssoConfig.h"

#include <cstring>

#include "fsso_report.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {
constexpr const char* kPagesStanza = "forms-sso-login-pages";
constexpr const char* kPageKey = "login-page-stanza";

// Closes the reader however reading ends.
struct ReaderCloser {
    stanzaFile* reader;
    ~ReaderCloser() { stzFileClose(reader); }
};
}  // namespace

void FssoConfig::readConfigFile(const char* path, bool caseSensitive, std::string* output,
                                unsigned long* status) {
    *status = 0;
    if (path == nullptr || *path == '\0') {
        *status = QNFWA2033E;
        return;
    }
    unsigned long openStatus = 0;
    // A writer holding the file fails the read at once instead of stalling
    // the junction build.
    stanzaFile* reader = stzFileOpen(path, STZ_FLAG_READ | STZ_FLAG_NOWAIT, &openStatus);
    if (reader == nullptr) {
        fsso_report(output, QNFWM4023E, path, stzGetErrorDescription(openStatus));
        *status = QNFWA2012E;
        return;
    }
    ReaderCloser closer{reader};

    if (!stzMoveStanza(reader, kPagesStanza)) {
        if (reader->error != nullptr) {
            fsso_report(output, QNFWA2008E, kPagesStanza, reader->error);
        } else {
            fsso_report(output, QNFWM4024E, kPagesStanza);
        }
        *status = QNFWA2012E;
        return;
    }
    std::vector<std::string> pageStanzas;
    stzMoveFirstEntry(reader);
    while (reader->error == nullptr && reader->key != nullptr) {
        if (std::strcmp(reader->key, kPageKey) != 0) {
            fsso_report(output, QNFWM4025E, kPagesStanza, reader->key);
            *status = QNFWA2012E;
            return;
        }
        pageStanzas.emplace_back(reader->value != nullptr ? reader->value : "");
        if (!stzMoveNextEntry(reader)) break;
    }
    if (reader->error != nullptr) {
        fsso_report(output, QNFWA2008E, kPagesStanza, reader->error);
        *status = QNFWA2012E;
        return;
    }
    for (const std::string& name : pageStanzas) {
        if (*status != 0) break;
        pages_.push_back(std::make_unique<FssoLoginPage>());
        pages_.back()->readLoginPageStz(path, reader, name.c_str(), caseSensitive, output, status);
    }
}

const FssoLoginPage* FssoConfig::getLoginPage(const char* url) const {
    for (const auto& page : pages_) {
        if (page->matchesRequest(url)) return page.get();
    }
    return nullptr;
}

void FssoConfig::print() const {
    for (const auto& page : pages_) page->print();
}
