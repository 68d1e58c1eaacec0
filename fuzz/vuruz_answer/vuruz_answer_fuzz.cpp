// Reads the input as an answer of the session management server the way the
// stub reads one: checks the response element of the chosen operation and
// reads its Return element as that operation's message type (or int), then
// releases it. Every text of the answer is touched, so a read past it or a
// text left dangling is caught where it happens. The first byte chooses the
// operation and whether the answer comes as a 200 or a 500.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bexsec_axiscpp/Call.h"
#include "dvvuruz/VUruz.h"
#include "dvvuruz/VUruzTypes.h"
#include "kv/kv_svc.h"

namespace {

using namespace bexsec_axiscpp;
constexpr const char* kNs = DV_VURUZ_SERVICE_NS;

void touch(const char* text) {
    if (text != nullptr) {
        volatile size_t length = std::strlen(text);
        (void)length;
    }
}

void touch(const SessionData* d) {
    if (d == nullptr) return;
    touch(d->value);
    touch(d->dataClass);
    touch(d->instance);
}

void touch(const SessionKey* k) {
    if (k == nullptr) return;
    touch(k->replicaSet);
    touch(k->sessionID);
}

void touch(const SessionData_Array& a) {
    for (int i = 0; a.m_Array != nullptr && i < a.m_Size; ++i) touch(a.m_Array[i]);
}

void touch(const GetUpdatesResponse* r) {
    touch(r->newKey);
    for (int i = 0; r->updates.m_Array != nullptr && i < r->updates.m_Size; ++i) {
        const SessionUpdate* u = r->updates.m_Array[i];
        if (u == nullptr) continue;
        touch(u->key);
        touch(u->data);
    }
    for (int i = 0; r->terminations.m_Array != nullptr && i < r->terminations.m_Size; ++i)
        touch(r->terminations.m_Array[i]);
}
void touch(const GetSessionResponse* r) { touch(r->data); }
void touch(const JoinReplicaSetResponse* r) {
    touch(r->currentKey);
    touch(r->oldKey);
}
void touch(const GetRealmNameResponse* r) { touch(r->realm); }
void touch(const SessionUpdateResponse*) {}

template <typename T>
void readStruct(Call* call, const char* operation, AXIS_DESERIALIZE_FUNCT read, AXIS_OBJECT_CREATE_FUNCT create,
                AXIS_OBJECT_DELETE_FUNCT destroy) {
    if (call->checkMessage((std::string(operation) + "Response").c_str(), kNs) != AXIS_SUCCESS) return;
    T* answer = static_cast<T*>(call->getCmplxObject(read, create, destroy, (std::string(operation) + "Return").c_str(), kNs));
    if (answer == nullptr) return;
    touch(answer);
    VUruz_Release(answer);
}

#define DVQLV_READ(Type, operation) \
    readStruct<Type>(call, operation, Axis_DeSerialize_##Type, Axis_Create_##Type, Axis_Delete_##Type)

void read(Call* call, uint8_t choice) {
    switch ((choice >> 1) % 7) {
        case 0:
            DVQLV_READ(GetUpdatesResponse, "getUpdates");
            break;
        case 1:
            DVQLV_READ(GetSessionResponse, "getSession");
            break;
        case 2:
            DVQLV_READ(JoinReplicaSetResponse, "joinReplicaSet");
            break;
        case 3:
            DVQLV_READ(GetRealmNameResponse, "getRealmName");
            break;
        case 4:
            DVQLV_READ(SessionUpdateResponse, "createSession");
            break;
        case 5:
            DVQLV_READ(SessionUpdateResponse, "terminateSession");
            break;
        default:
            if (call->checkMessage("idleTimeoutResponse", kNs) == AXIS_SUCCESS) {
                std::unique_ptr<int> n(call->getElementAsInt("idleTimeoutReturn", kNs));
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    VUruz stub;
    Call* call = stub.getCall();
    call->initialize(DOC_PROVIDER);
    try {
        call->readAnswer(reinterpret_cast<const char*>(data + 1), size - 1, choice & 1 ? 500 : 200);
        try {
            read(call, choice);
        } catch (const AxisException& e) {
            touch(e.what());
        }
        if (auto fault = call->faultException("Fault", DV_VURUZ_DEFAULT_LOCATION)) touch(fault->getFaultDetail().c_str());
    } catch (const AxisException& e) {
        touch(e.what());
    }
    call->unInitialize();
    return 0;
}
