// The input is a data-object list as the session server sends it (before
// base64); a session holding the built-in objects rebuilds itself from it.
// The key manager knows the built-in kinds, a module kind with a creator
// and one without, so every branch of the list reader is reachable.
#include <cstddef>
#include <cstdint>

#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/module/zkn_singleton_session_data.h"
#include "zkn/zkn_trace.h"

namespace {

struct Kinds {
    ZKNSessionDataKeyManager keys;
    ZKNSessionCredData::Creator cred;
    ZKNSessionAuthData::Creator auth;
    ZKNSessionTransData::Creator trans;
    ZKNSingletonSessionData<ZKNSessionData::kReplicated>::Creator marker{ZKNStringRef("marker"), ZKNStringRef("mod")};
    ZKNTrace trace{9, "fuzz.session-data", nullptr};

    Kinds() {
        keys.initialize(nullptr);
        keys.reserveKey(ZKNSessionCredData::m_type, ZKNSessionCredData::m_instance, 0, &cred);
        keys.reserveKey(ZKNSessionAuthData::m_type, ZKNSessionAuthData::m_instance, 1, &auth);
        keys.reserveKey(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, 2, &trans);
        int key = 0;
        keys.createKey(ZKNStringRef("marker"), ZKNStringRef("mod"), &key, &marker);
        keys.createKey(ZKNStringRef("response"), ZKNStringRef("rh"), &key, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Kinds* kinds = new Kinds();
    if (size > 4096) return 0;
    ZKNSessionAuthData auth;
    ZKNSessionTransData trans;
    ZKNSessionDataMgr mgr(nullptr, &kinds->keys, nullptr);
    mgr.m_trace = &kinds->trace;
    mgr.addDataObj(1, &auth, false);
    mgr.addDataObj(2, &trans, false);

    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNSessionDataMgr::m_sessionListInstance;
    table.addBase64String(ZKNSessionDataMgr::m_sessionListName,
                          ZKNBuffer(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size)));
    mgr.unmarshal(&table);
    // What was rebuilt must marshal again and describe itself.
    ZKNSessionDataStrings out;
    mgr.marshal(&out, true);
    ZKNString text;
    mgr.constructTraceString(&text);
    mgr.commitChange();
    return 0;
}
