/* The serviceability sub-components the road and the decision write under,
 * and the shape of the authorization API's error reports. */
#ifndef ZKN_RH_ROAD_SVC_H
#define ZKN_RH_ROAD_SVC_H

#include <stdint.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"

enum { ZKN_SVC_AUTHZ_SERVER = 4, ZKN_SVC_REQUEST = 12 };

/* The statuses the road and the decision tell apart, by what they mean. */
namespace zkn_road {
constexpr uint32_t kNotSupported = DVZIC0001E;
constexpr uint32_t kNoData = DVZIC0002E;  // also: no module could take it on
constexpr uint32_t kNoMemory = DVZIC0012E;
constexpr uint32_t kChallengeOnly = DVZIC0092I;
constexpr uint32_t kLoginSuccessPage = DVZIC0093I;
constexpr uint32_t kMalformedRequest = DVZIC0257E;
constexpr uint32_t kUserChanged = DVZIC0314W;
constexpr uint32_t kNotFound = DVZIC0316E;
constexpr uint32_t kSessionNotStored = DVZIC0386E;
constexpr uint32_t kAuthnFailed = DVZIC0387E;
constexpr uint32_t kPasswordExpired = DVZIC0391E;
constexpr uint32_t kAccountLocked = DVZIC0392E;
constexpr uint32_t kLockedOutRetry = DVZIC0446E;
}  // namespace zkn_road

/* A failed authorization call taken apart: the library's status, the API's
 * major and minor code and its text (may be null). Releases the text. */
class ZKNAznFailure {
public:
    explicit ZKNAznFailure(unsigned long aznStatus);
    ZKNAznFailure(const ZKNAznFailure&) = delete;
    ZKNAznFailure& operator=(const ZKNAznFailure&) = delete;
    ~ZKNAznFailure();
    /* Never 0: a failure the map cannot place is an authorization failure. */
    uint32_t status() const { return m_status; }
    unsigned major() const { return m_major; }
    unsigned minor() const { return m_minor; }
    const char* text() const { return m_text; }
    bool hasText() const { return m_text != nullptr && m_text[0] != 0; }

private:
    uint32_t m_status;
    unsigned m_major = 0;
    unsigned m_minor = 0;
    char* m_text = nullptr;
};

/* A status's message text for a log line ("error: %s (error code: %#x)"). */
class ZKNStatusText {
public:
    explicit ZKNStatusText(unsigned long status) {
        int result = 0;
        kv_error_inq_text(status, reinterpret_cast<unsigned char*>(m_text), &result);
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[KV_MSG_ERROR_TEXT_SIZE] = {};
};

#endif
