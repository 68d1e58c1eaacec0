// Reading the key set of a kind: the key file, unlocked with the password
// of the stash file or of the stanza.
#include "zkn_ruvo_wipe.h"

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_stash_file.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_ruvo_module.h"

namespace {

enum { kSvcModule = 6 };

std::string statusText(uint32_t status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

/* The stash file's password, wiped when done. */
struct StashBuffer {
    char text[ZKN_STASH_FILE_SIZE + 1] = {};
    ~StashBuffer() { zkn_ruvo_wipe(text, sizeof text); }
};

}  // namespace

uint32_t ZKNRUVOKeys::read(const ZKNModuleIF& kind, const char* keyFile, const char* stashFile, const char* password) {
    reset();
    StashBuffer stash;
    if (stashFile != nullptr && *stashFile != '\0') {
        const unsigned long loaded = zkn_load_stash_file(stashFile, stash.text);
        if (loaded != 0) return static_cast<uint32_t>(loaded);
        password = stash.text;
    }
    const uint32_t status = zkn_map_ruvo_status(static_cast<unsigned>(
        ruvo_read_key_file(keyFile != nullptr ? keyFile : "", password != nullptr ? password : "", &m_keys)));
    if (status != 0) {
        m_keys = nullptr;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0408E, kind.virtualHostName().getData(),
                   kind.name().getData(), keyFile != nullptr ? keyFile : "", statusText(status).c_str());
    }
    return status;
}

void ZKNRUVOKeys::reset() {
    if (m_keys != nullptr) ruvo_delete_keys(m_keys);
    m_keys = nullptr;
}
