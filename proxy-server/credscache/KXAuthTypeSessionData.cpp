#include "credscache/KXAuthTypeSessionData.h"

#include "authn/authn_type.h"

KXAuthTypeSessionData::KXAuthTypeSessionData(KXSessionDataTable* table, unsigned key,
                                             KXSessionDataPriority priority, unsigned* bit)
    : KXSessionData(table, key, priority), bit_(bit) {}

void KXAuthTypeSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    *bit_ = 0;
    if (value != nullptr) *bit_ = static_cast<unsigned>(authn_type_string_to_bit(value));
}

void KXAuthTypeSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = authn_type_bit_to_string(*bit_);
}
