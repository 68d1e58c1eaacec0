// Reads the input as an answer of the administration service the way the
// stub reads one (the "executeResponse" element's "executeReturn"), then
// lets the operations read it: the cluster's key and realms with their
// replica sets, a replica set's replicas, the session list and the single
// values. Every text reached is touched. The first byte chooses a 200 or a
// 500 answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "DVQLVAdminOperations.h"
#include "VUruzAdmin.h"
#include "bexsec_axiscpp/Call.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "dvs/dvs_services.h"

namespace {

using namespace bexsec_axiscpp;

void touch(const char* text) {
    if (text != nullptr) {
        volatile size_t length = std::strlen(text);
        (void)length;
    }
}

// The operations read what they are given as their answer.
template <typename Op>
struct Fed : Op {
    explicit Fed(dvqlv_admin::VUruzExecuteResponse* answer) : Op(nullptr) { this->out_.setAnswer(answer); }
};

struct FedReplicas : DVQLVAdminGetRSetInfoOp {
    explicit FedReplicas(dvqlv_admin::VUruzExecuteResponse* answer) : DVQLVAdminGetRSetInfoOp(nullptr, "rs") {
        out_.setAnswer(answer);
    }
};

// A deep copy, so that each operation owns an answer of its own.
dvqlv_admin::VUruzExecuteResponse* copyOf(const dvqlv_admin::VUruzExecuteResponse& a) {
    auto* out = new dvqlv_admin::VUruzExecuteResponse();
    out->result = a.result;
    out->count = a.count;
    out->outAttrs = new dvqlv_admin::AttributeList*[static_cast<size_t>(a.count > 0 ? a.count : 1)]();
    for (int g = 0; g < a.count; ++g) {
        const dvqlv_admin::AttributeList* from = a.outAttrs[g];
        auto* list = new dvqlv_admin::AttributeList();
        out->outAttrs[g] = list;
        if (from == nullptr) continue;
        list->count = from->count;
        list->attributes = new dvqlv_admin::Attribute*[static_cast<size_t>(from->count > 0 ? from->count : 1)]();
        for (int i = 0; i < from->count; ++i) {
            const dvqlv_admin::Attribute* at = from->attributes[i];
            if (at == nullptr) continue;
            auto* copy = new dvqlv_admin::Attribute();
            copy->name = at->name != nullptr ? strdup(at->name) : nullptr;
            copy->count = at->count;
            copy->values = static_cast<char**>(calloc(static_cast<size_t>(at->count > 0 ? at->count : 1), sizeof(char*)));
            for (int v = 0; v < at->count; ++v) copy->values[v] = at->values[v] ? strdup(at->values[v]) : nullptr;
            list->attributes[i] = copy;
        }
    }
    return out;
}

void walk(const dvqlv_admin::VUruzExecuteResponse& answer) {
    {
        Fed<DVQLVAdminGetClusterInfoOp> op(copyOf(answer));
        const char* id = nullptr;
        uint64_t t = 0;
        if (op.getKeyId(&id) == 0) touch(id);
        op.getKeyCreationTime(&t);
        op.getKeyExpiryTime(&t);
        const int realms = op.resetRealmIter();
        for (int i = 0; i < realms; ++i) {
            const char* realm = nullptr;
            int count = 0;
            char** sets = nullptr;
            if (op.getNextRealm(&realm, &count, &sets) != 0) break;
            touch(realm);
            for (int s = 0; s < count; ++s) touch(sets[s]);
        }
    }
    {
        FedReplicas op(copyOf(answer));
        const int replicas = op.resetReplicaIter();
        for (int i = 0; i < replicas; ++i) {
            const char* name = nullptr;
            uint64_t joined = 0;
            if (op.getNextReplica(&name, &joined) != 0) break;
            touch(name);
        }
    }
    {
        Fed<DVQLVAdminListSessionsOp> op(copyOf(answer));
        int64_t count = 0;
        op.getNumResults(&count);
        if (op.resetSessionIter(&count) == 0) {
            for (int64_t i = 0; i < count && i < 10000; ++i) {
                const char* index = nullptr;
                const char* name = nullptr;
                uint64_t created = 0;
                if (op.getNextSession(&index, &name, &created) != 0) break;
                touch(index);
                touch(name);
            }
        }
    }
    {
        Fed<DVQLVAdminGetTraceLvlOp> op(copyOf(answer));
        int64_t level = 0;
        op.getTraceLevel(&level);
        Fed<DVQLVAdminGetServerVerOp> versions(copyOf(answer));
        int count = 0;
        char** values = nullptr;
        if (versions.getServerVersion(&count, &values) == 0)
            for (int i = 0; i < count; ++i) touch(values[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dvsmsg_init("qlv_admin_answer_fuzz", 0);
    unsigned long status = 0;
    dvs_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    dvqlv_admin::VUruzAdmin stub;
    Call* call = stub.getCall();
    call->initialize(DOC_PROVIDER);
    try {
        call->readAnswer(reinterpret_cast<const char*>(data + 1), size - 1, data[0] & 1 ? 500 : 200);
        try {
            if (call->checkMessage("executeResponse", DV_VURUZ_ADMIN_SERVICE_NS) == AXIS_SUCCESS) {
                auto* answer = static_cast<dvqlv_admin::VUruzExecuteResponse*>(call->getCmplxObject(
                    dvqlv_admin::Axis_DeSerialize_VUruzExecuteResponse, dvqlv_admin::Axis_Create_VUruzExecuteResponse,
                    dvqlv_admin::Axis_Delete_VUruzExecuteResponse, "executeReturn", DV_VURUZ_ADMIN_SERVICE_NS));
                if (answer != nullptr) {
                    walk(*answer);
                    dvqlv_admin::release(answer);
                }
            }
        } catch (const AxisException& e) {
            touch(e.what());
        }
        if (auto fault = call->faultException("Fault", DV_VURUZ_ADMIN_DEFAULT_LOCATION)) touch(fault->getFaultDetail().c_str());
    } catch (const AxisException& e) {
        touch(e.what());
    }
    call->unInitialize();
    return 0;
}
