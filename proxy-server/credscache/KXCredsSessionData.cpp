#include "credscache/KXCredsSessionData.h"

#include <cstdlib>
#include <cstring>

#include "credscache/KXCredsCacheEntry.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

KXCredsSessionData::KXCredsSessionData(KXSessionDataTable* table, unsigned key,
                                       KXSessionDataPriority priority, KXCredsCacheEntry* entry)
    : KXSessionData(table, key, priority), entry_(entry) {}

void KXCredsSessionData::clear() {
    if (entry_->hasCreds()) entry_->setCreds(0);
}

void KXCredsSessionData::serializeDone() {
    std::free(text_);
    text_ = nullptr;
    if (buffer_ != nullptr) azn_release_buffer(&buffer_);
    buffer_ = nullptr;
}

void KXCredsSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = nullptr;
    serializeDone();
    if (!entry_->hasCreds()) return;
    const azn_status_t rc = azn_creds_get_pac(entry_->getCredsNoCopy(), nullptr, &buffer_);
    if (rc != 0 || buffer_ == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_creds_get_pac",
                   rc);
        *status = QNFYT0202E;
        return;
    }
    // The portable form is a text, but the buffer need not end in a NUL.
    text_ = static_cast<char*>(std::malloc(buffer_->length + 1));
    if (text_ == nullptr) {
        *status = QNFYT0202E;
        return;
    }
    std::memcpy(text_, buffer_->value, buffer_->length);
    text_[buffer_->length] = '\0';
    *value = text_;
}

void KXCredsSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    clear();
    if (value == nullptr) return;
    azn_buffer_desc pac{std::strlen(value), const_cast<char*>(value)};
    azn_creds_h_t creds = 0;
    const azn_status_t rc = azn_pac_get_creds(&pac, nullptr, &creds);
    if (rc != 0 || creds == 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_pac_get_creds",
                   rc);
        if (creds != 0) azn_creds_delete(&creds);
        *status = QNFYT0202E;
        return;
    }
    entry_->setCredsNoCopy(creds);
}
