// The configuration file read whole: see KXIxeStanzaFile.h.
#include "waf/ixe/KXIxeStanzaFile.h"

#include <cerrno>

#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"

// Reads a stanza file into memory and answers lookups from that copy. load walks the stanzas and
// their entries in file order and keeps duplicates; value then gives the first match and values
// gives them all. Each load starts by emptying the old contents, so a failed one leaves nothing to
// find.
unsigned long KXIxeStanzaFile::load(const char* path) {
    stanzas_.clear();
    unsigned long status = 0;
    errno = 0;
    stanzaFile* reader = path != nullptr ? stzFileOpen(path, STZ_FLAG_READ, &status) : nullptr;
    if (reader == nullptr) {
        // errno was zeroed before the open, so a value here comes from this attempt. A null path,
        // or a failure that sets none, is reported as ENOENT.
        const int err = errno != 0 ? errno : ENOENT;
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_ivc, svc_c_sev_error, QNFVC0752E, path != nullptr ? path : "", err);
        return QNFVC0769E;
    }
    stzMoveFirstStanza(reader);
    while (reader->stanza != nullptr) {
        Stanza stanza;
        stanza.name = reader->stanza;
        stzMoveFirstEntry(reader);
        while (reader->key != nullptr) {
            // Paths below the product's default trees move with the
            // installation root, as the typed loader moves them.
            const char* value = reader->value != nullptr ? kv_map_configured_path(reader->value) : "";
            stanza.entries.emplace_back(reader->key, value);
            if (!stzMoveNextEntry(reader)) break;
        }
        stanzas_.push_back(std::move(stanza));
        if (!stzMoveNextStanza(reader)) break;
    }
    stzFileClose(reader);
    return 0;
}

// The first stanza of that name wins. The pointer leads into stanzas_ and does not outlast the
// next load.
const KXIxeStanzaFile::Stanza* KXIxeStanzaFile::find(const std::string& name) const {
    for (const Stanza& s : stanzas_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// On false, out is left unchanged, so a caller can put a default there beforehand.
bool KXIxeStanzaFile::value(const std::string& stanza, const std::string& key, std::string& out) const {
    const Stanza* s = find(stanza);
    if (s == nullptr) return false;
    for (const auto& [k, v] : s->entries) {
        if (k == key) {
            out = v;
            return true;
        }
    }
    return false;
}

// For a key given as 1 and then 2 this returns both in that order, where value returns 1. An
// unknown stanza gives an empty list.
std::vector<std::string> KXIxeStanzaFile::values(const std::string& stanza, const std::string& key) const {
    std::vector<std::string> out;
    const Stanza* s = find(stanza);
    if (s == nullptr) return out;
    for (const auto& [k, v] : s->entries) {
        if (k == key) out.push_back(v);
    }
    return out;
}
