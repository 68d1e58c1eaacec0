// Reads the input as an answer the way a stub reads one: as a 200 answer
// and as a 500 one, checks for the expected element, reads the test
// service's Record (simple fields, a nested object, an array with nil
// elements) or its int, takes the "any" content and the fault. Every text
// handed out is touched, so a read past the answer is caught where it
// happens. The first byte chooses which readers run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "soap_test_stub.h"

namespace {

using namespace soaptest;

void touch(const char* text) {
    if (text != nullptr) {
        volatile size_t length = std::strlen(text);
        (void)length;
    }
}

void touch(const std::string& text) {
    volatile char last = text.empty() ? 0 : text.back();
    (void)last;
}

void read(Call* call, uint8_t choice) {
    const bool expected = call->checkMessage(choice & 2 ? "recordOpResponse" : "pingResponse", kTestNs) == AXIS_SUCCESS;
    if (!expected && (choice & 8) == 0) return;
    if (choice & 2) {
        std::unique_ptr<Record> r(static_cast<Record*>(call->getCmplxObject(
            Axis_DeSerialize_Record, Axis_Create_Record, Axis_Delete_Record, "recordOpReturn", kTestNs)));
        if (r != nullptr) {
            touch(r->key);
            if (r->inner != nullptr) touch(r->inner->key);
            for (Pair* p : r->items)
                if (p != nullptr) touch(p->key);
        }
    } else {
        std::unique_ptr<int> n(call->getElementAsInt("pingReturn", kTestNs));
    }
    if (choice & 4) {
        AnyType* any = call->getAnyObject();
        for (int i = 0; any != nullptr && i < any->_size; ++i) touch(any->_array[i]);
        freeAnyType(any);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    TestStub stub;
    Call* call = stub.getCall();
    call->initialize(DOC_PROVIDER);
    try {
        call->readAnswer(reinterpret_cast<const char*>(data + 1), size - 1, choice & 1 ? 500 : 200);
        try {
            read(call, choice);
        } catch (const AxisException& e) {
            touch(e.what());
        }
        if (const SoapFault* fault = call->checkFault("Fault", kTestNs)) {
            touch(fault->code);
            touch(fault->string);
            touch(fault->actor);
            touch(fault->detail);
        }
        touch(call->getFaultAsXMLString());
        if (auto fault = call->faultException("Fault", kTestNs)) touch(fault->getFaultDetail());
    } catch (const AxisException& e) {
        touch(e.what());
    }
    call->unInitialize();
    return 0;
}
