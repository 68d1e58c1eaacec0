#include "credscache/KXBufferSessionData.h"

#include <cstdlib>

#include "credscache/session_item_text.h"
#include "dvweb/BufferInStream.h"

KXBufferSessionData::KXBufferSessionData(KXSessionDataTable* table, unsigned key,
                                         KXSessionDataPriority priority, BufferInStream** body)
    : KXSessionData(table, key, priority), body_(body) {}

void KXBufferSessionData::clear() {
    delete *body_;
    *body_ = nullptr;
}

void KXBufferSessionData::serializeDone() {
    std::free(text_);
    text_ = nullptr;
}

void KXBufferSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = nullptr;
    serializeDone();
    if (*body_ == nullptr) return;
    text_ = session_item_encode((*body_)->bufferData(),
                                static_cast<std::size_t>((*body_)->bufferLength()), status);
    *value = text_;
}

void KXBufferSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    clear();
    if (value == nullptr) return;
    std::size_t length = 0;
    unsigned char* decoded = session_item_decode(value, &length, status);
    if (decoded == nullptr) return;
    *body_ = new BufferInStream(reinterpret_cast<char*>(decoded), length, true);
}
