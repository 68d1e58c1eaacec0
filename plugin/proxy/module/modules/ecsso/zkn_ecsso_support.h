// Small helpers the e-community library's files share: texts of string
// references and statuses, and the module's message sub-component.
#ifndef ZKN_ECSSO_SUPPORT_H
#define ZKN_ECSSO_SUPPORT_H

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_strings.h"

namespace zkn_ecsso {

enum { kSvcModule = 6 };

inline std::string errorText(unsigned long status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

template <class Ref>
std::string text(const Ref& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0
               ? std::string(reinterpret_cast<const char*>(ref.getData()), static_cast<size_t>(ref.getLen()))
               : std::string();
}

inline ZKNStringRef sref(const std::string& s) { return ZKNStringRef(s.c_str(), static_cast<int>(s.size())); }
inline ZKNStringRefT<char> cref(const std::string& s) {
    return ZKNStringRefT<char>(s.c_str(), static_cast<int>(s.size()));
}

}  // namespace zkn_ecsso

/* A message of the instance with its "[vhost:instance]" inserts first. */
#define ECSSO_MSG(module, severity, id, ...) \
    KV_SVC_MSG(kv_zkn_svc_handle, zkn_ecsso::kSvcModule, severity, id, (module)->vhost(), (module)->instance(), \
               ##__VA_ARGS__)
/* The same with "error: %s (error code: %#x)" of a status last. */
#define ECSSO_MSG_STATUS(module, severity, id, status, ...) \
    ECSSO_MSG(module, severity, id, ##__VA_ARGS__, zkn_ecsso::errorText(status).c_str(), static_cast<unsigned>(status))

#endif
