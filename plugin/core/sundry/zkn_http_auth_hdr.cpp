#include "zkn/zkn_http_auth_hdr.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "pic_msgs.h"
#include "zkn/zkn_base64.h"

const ZKNHTTPAuthHdr::Qualifier ZKNHTTPAuthHdr::m_validQualifiers[2] = {{"Basic ", 6}, {"ldappwd ", 8}};

namespace {

// Passwords pass through these buffers: they are cleared before release.
void wipe(void* bytes, size_t length) { explicit_bzero(bytes, length); }

// Stores text up to its first NUL byte (the parts are held as text).
int storeText(ZKNString& target, const unsigned char* bytes, size_t length) {
    const void* nul = memchr(bytes, 0, length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes);
    return target.set(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
}

}  // namespace

ZKNHTTPAuthHdr::~ZKNHTTPAuthHdr() {
    if (m_password.getLen() > 0) wipe(m_password.getWritableData(), static_cast<size_t>(m_password.getLen()));
    if (m_header.getLen() > 0) wipe(m_header.getWritableData(), static_cast<size_t>(m_header.getLen()));
}

unsigned long ZKNHTTPAuthHdr::set(const ZKNStringRef& value) {
    const char* text = value.getData();
    const int length = value.getLen();
    int match = -1;
    for (int q = 0; q < 2; ++q) {
        const Qualifier& qualifier = m_validQualifiers[q];
        if (length >= qualifier.length && strncasecmp(text, qualifier.text, static_cast<size_t>(qualifier.length)) == 0) {
            match = q;
            break;
        }
    }
    if (match < 0) return DVZIC0002E;
    const char* payload = text + m_validQualifiers[match].length;
    const size_t payloadLength = static_cast<size_t>(length - m_validQualifiers[match].length);
    if (payloadLength == 0) return DVZIC0388E;

    unsigned char stackBuffer[1024];
    std::unique_ptr<unsigned char[]> heap;
    unsigned char* decoded = stackBuffer;
    size_t room = sizeof stackBuffer;
    if (payloadLength >= sizeof stackBuffer) {
        heap.reset(new (std::nothrow) unsigned char[payloadLength + 1]);
        if (!heap) return DVZIC0012E;
        decoded = heap.get();
        room = payloadLength + 1;
    }
    size_t count = room;
    zkn_base64_std_decode(payload, payloadLength, decoded, &count);

    unsigned long status = 0;
    const unsigned char* user = nullptr;
    size_t userLength = 0;
    const unsigned char* password = nullptr;
    size_t passwordLength = 0;
    if (match == zkn_auth_basic) {
        const void* colon = memchr(decoded, ':', count);
        if (colon == nullptr) {
            status = DVZIC0388E;
        } else {
            user = decoded;
            userLength = static_cast<size_t>(static_cast<const unsigned char*>(colon) - decoded);
            password = user + userLength + 1;
            passwordLength = count - userLength - 1;
        }
    } else {
        const size_t n = count > 0 ? decoded[0] : 0;
        if (count == 0 || n + 4 > count) {
            status = DVZIC0388E;
        } else {
            user = decoded + 2;
            userLength = n;
            password = decoded + n + 4;
            passwordLength = count - n - 4;
        }
    }
    if (status == 0) {
        if (storeText(m_user, user, userLength) == 0 || storeText(m_password, password, passwordLength) == 0 ||
            m_header.set(text, length) == 0)
            status = DVZIC0012E;
        else
            m_qualifier = static_cast<zkn_auth_qualifier_e>(match);
    }
    wipe(decoded, room);
    return status;
}

unsigned long ZKNHTTPAuthHdr::set(int qualifier, const ZKNStringRefT<char>& user,
                                  const ZKNStringRefT<char>& password) {
    if (qualifier != zkn_auth_basic && qualifier != zkn_auth_ldappwd) return DVZIC0053E;
    const size_t joinedLength = static_cast<size_t>(user.getLen()) + 1 + static_cast<size_t>(password.getLen());
    std::unique_ptr<unsigned char[]> joined(new (std::nothrow) unsigned char[joinedLength]);
    const size_t encodedRoom = (joinedLength + 2) / 3 * 4 + 1;
    std::unique_ptr<char[]> encoded(new (std::nothrow) char[encodedRoom]);
    if (!joined || !encoded) return DVZIC0012E;
    memcpy(joined.get(), user.getData(), static_cast<size_t>(user.getLen()));
    joined[static_cast<size_t>(user.getLen())] = ':';
    memcpy(joined.get() + user.getLen() + 1, password.getData(), static_cast<size_t>(password.getLen()));
    zkn_base64_std_encode(joined.get(), joinedLength, encoded.get(), encodedRoom);
    wipe(joined.get(), joinedLength);

    unsigned long status = 0;
    const Qualifier& q = m_validQualifiers[qualifier];
    if (m_header.set(q.text, q.length) == 0 || m_header.append(encoded.get(), -1) == 0 ||
        m_user.set(user.getData(), user.getLen()) == 0 || m_password.set(password.getData(), password.getLen()) == 0)
        status = DVZIC0012E;
    else
        m_qualifier = static_cast<zkn_auth_qualifier_e>(qualifier);
    wipe(encoded.get(), encodedRoom);
    return status;
}

unsigned long ZKNHTTPAuthHdr::getUserName(ZKNStringRefT<char>* out) const {
    if (m_user.isEmpty()) return DVZIC0002E;
    out->set(m_user.getData(), m_user.getLen(), true);
    return 0;
}

unsigned long ZKNHTTPAuthHdr::getPassword(ZKNStringRefT<char>* out) const {
    if (m_password.isEmpty()) return DVZIC0002E;
    out->set(m_password.getData(), m_password.getLen(), true);
    return 0;
}

unsigned long ZKNHTTPAuthHdr::getAuthHdr(ZKNStringRef* out) const {
    if (m_header.isEmpty()) return DVZIC0002E;
    out->set(m_header.getData(), m_header.getLen(), true);
    return 0;
}
