// A service stub over the engine as the system's generated stubs are
// written: two message types with their five type functions ("Pair", and
// "Record" with a nested Pair, an array of Pairs and simple fields), and
// operations in the namespace of the test service that send parameters,
// "any" content or nothing, read an int, a Record or "any" content back, and
// raise a SOAP fault as OtherFaultException.
#ifndef KV_SOAP_TEST_STUB_H
#define KV_SOAP_TEST_STUB_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bexsec_axiscpp/Call.h"
#include "bexsec_axiscpp/SoapDeserializer.h"
#include "bexsec_axiscpp/SoapSerializer.h"
#include "bexsec_axiscpp/Stub.h"

namespace soaptest {

using namespace bexsec_axiscpp;

// The writing and reading functions and the name checks in run all use this one namespace, so a
// request and its answer must both carry it for elements to match.
inline constexpr const char* kTestNs = "urn:kv:soap:test";

// Owns key and releases it with free, so a caller that fills it must use malloc or strdup, not
// new. Copying is disabled because two owners would free the same text twice.
struct Pair {
    char* key = nullptr;
    int number = 0;
    Pair() = default;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair() { std::free(key); }
};

// Writes key, then number, and stops at the first failure. The text goes in as the pointer itself,
// the int by its address.
inline int Axis_Serialize_Pair(void* object, SoapSerializer* s) {
    auto* p = static_cast<Pair*>(object);
    if (s->serializeAsElement("key", kTestNs, p->key, XSD_STRING) != AXIS_SUCCESS) return AXIS_FAIL;
    return s->serializeAsElement("number", kTestNs, &p->number, XSD_INT);
}
// Expects a freshly created Pair, since key is assigned without releasing an earlier text. Reads
// in the order Axis_Serialize_Pair writes.
inline int Axis_DeSerialize_Pair(void* object, SoapDeserializer* d) {
    auto* p = static_cast<Pair*>(object);
    p->key = d->getElementAsString("key", kTestNs);
    // The int arrives as a heap object that this function must delete, or as null when there is
    // none, in which case number keeps its 0.
    std::unique_ptr<int> n(d->getElementAsInt("number", kTestNs));
    if (n) p->number = *n;
    return d->getStatus();
}
// For a single object, existing and count are ignored. For an array, the contents of an existing
// block are carried over into the new one.
inline void* Axis_Create_Pair(void* existing, bool array, int count) {
    if (!array) return new Pair();
    auto* block = new Pair[static_cast<size_t>(count)];
    if (existing != nullptr) {
        auto* old = static_cast<Pair*>(existing);
        // Keys are swapped, not copied: the new elements start with null keys, so the old ones end
        // up null and each text keeps exactly one owner.
        for (int i = 0; i < count; ++i) std::swap(block[i].key, old[i].key), block[i].number = old[i].number;
    }
    return block;
}
// The array flag must repeat the one given to Axis_Create_Pair, because new[] has to be paired
// with delete[]. The count is not needed for that.
inline void Axis_Delete_Pair(void* object, bool array, int) {
    if (array)
        delete[] static_cast<Pair*>(object);
    else
        delete static_cast<Pair*>(object);
}
inline int Axis_GetSize_Pair() { return static_cast<int>(sizeof(Pair)); }

// Owns everything it points to: key through free, inner and each item through delete, which
// accepts null entries.
struct Record {
    char* key = nullptr;
    int number = 0;
    xsd__boolean flag = false_;
    Pair* inner = nullptr;
    std::vector<Pair*> items;  // null entries: elements read from xsi:nil
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        std::free(key);
        delete inner;
        for (Pair* p : items) delete p;
    }
};

// Fields that do not arrive keep their defaults (0, false_, null, no items). The status is looked
// at once, after the last read, so a caller may get a partly filled Record together with a
// failure.
inline int Axis_DeSerialize_Record(void* object, SoapDeserializer* d) {
    auto* r = static_cast<Record*>(object);
    r->key = d->getElementAsString("key", kTestNs);
    std::unique_ptr<int> n(d->getElementAsInt("number", kTestNs));
    if (n) r->number = *n;
    std::unique_ptr<xsd__boolean> f(d->getElementAsBoolean("flag", kTestNs));
    if (f) r->flag = *f;
    // The Record takes this object over. Its destructor uses plain delete, which fits the
    // single-object branch of Axis_Create_Pair.
    r->inner = static_cast<Pair*>(
        d->getCmplxObject(Axis_DeSerialize_Pair, Axis_Create_Pair, Axis_Delete_Pair, "inner", kTestNs));
    // The engine's block becomes one object per element.
    Axis_Block block = d->getCmplxArray(Axis_DeSerialize_Pair, Axis_Create_Pair, Axis_Delete_Pair, Axis_GetSize_Pair,
                                        "items", kTestNs);
    for (int i = 0; i < block.count; ++i) {
        Pair& from = static_cast<Pair*>(block.block)[i];
        auto* p = new Pair();
        // Moves the text out of the block and leaves null there, so deleting the block below does
        // not free a key that an item now owns.
        std::swap(p->key, from.key);
        p->number = from.number;
        r->items.push_back(p);
    }
    // Comes after the loop because the loop still reads the elements.
    if (block.block != nullptr) Axis_Delete_Pair(block.block, true, block.count);
    return d->getStatus();
}
// The first argument is ignored: unlike Axis_Create_Pair, nothing is carried over from an earlier
// block.
inline void* Axis_Create_Record(void*, bool array, int count) {
    return array ? static_cast<void*>(new Record[static_cast<size_t>(count)]) : new Record();
}
inline void Axis_Delete_Record(void* object, bool array, int) {
    if (array)
        delete[] static_cast<Record*>(object);
    else
        delete static_cast<Record*>(object);
}

// Each operation gives run one function that adds parameters and one that reads the answer. If a
// step of run reports failure without throwing, the reader is skipped and the operation returns
// its default: 0, null or an empty string.
class TestStub : public Stub {
public:
    explicit TestStub(const char* endpoint = "http://127.0.0.1:9/soap/test", AXIS_PROTOCOL_TYPE protocol = APTHTTP1_1)
        : Stub(endpoint, protocol) {}

    // The TLS environment text of a secure member, handed to the call as
    // secure properties in every request.
    void SetSecure(const char* environment) { secure_ = environment != nullptr ? environment : ""; }

    // "testOp": count, text, flag and the pairs ("data", null ones nil);
    // the int of testOpReturn (0 when absent).
    int testOp(int count, const char* text, bool flag, const std::vector<Pair*>& pairs) {
        return intOperation("testOp", [&](Call* call) {
            // Simple parameters need a qualified name built by hand: with the prefix "ns1", count
            // is sent as "ns1:count". The array below takes its plain name and the namespace
            // separately.
            const std::string p = call->getNamespacePrefix(kTestNs);
            call->addParameter(&count, (p + ":count").c_str(), XSD_INT);
            call->addParameter(text, (p + ":text").c_str(), XSD_STRING);
            // The parameter is passed by address and as xsd__boolean, so the bool is first
            // converted into a variable of that type.
            xsd__boolean b = flag ? true_ : false_;
            call->addParameter(&b, (p + ":flag").c_str(), XSD_BOOLEAN);
            // Only the pointers are copied, as Axis_Array needs void pointers. The Pairs still
            // belong to the caller.
            std::vector<void*> elements(pairs.begin(), pairs.end());
            Axis_Array array{elements.data(), static_cast<int>(elements.size())};
            call->addCmplxArrayParameter(&array, Axis_Serialize_Pair, "data", kTestNs);
        });
    }

    // "ping" with "something" 0, as the cluster's ping sends it.
    int ping() {
        return intOperation("ping", [](Call* call) {
            int zero = 0;
            const std::string p = call->getNamespacePrefix(kTestNs);
            call->addParameter(&zero, (p + ":something").c_str(), XSD_INT);
        });
    }

    // "recordOp": the Record of recordOpReturn, or null.
    std::unique_ptr<Record> recordOp() {
        std::unique_ptr<Record> out;
        run("recordOp", [](Call*) {}, [&](Call* call) {
            // The unique_ptr releases the Record with plain delete, matching the non-array branch
            // of Axis_Create_Record.
            out.reset(static_cast<Record*>(call->getCmplxObject(Axis_DeSerialize_Record, Axis_Create_Record,
                                                                Axis_Delete_Record, "recordOpReturn", kTestNs)));
        });
        return out;
    }

    // "anyOp": the pieces as the content; the answer element's content.
    std::string anyOp(const std::vector<std::string>& pieces) {
        std::string out;
        std::vector<char*> texts;
        // These pointers borrow the text of pieces, which outlives the call to run. The cast is
        // there only because AnyType holds non-const pointers.
        for (const std::string& piece : pieces) texts.push_back(const_cast<char*>(piece.c_str()));
        AnyType content;
        content._array = texts.data();
        content._size = static_cast<int>(texts.size());
        run("anyOp", [&](Call* call) { call->addAnyObject(&content); }, [&](Call* call) {
            AnyType* answer = call->getAnyObject();
            // Pieces are joined without a separator, so "ab" and "cd" give "abcd". A null answer
            // leaves the result empty.
            for (int i = 0; answer != nullptr && i < answer->_size; ++i) out += answer->_array[i];
            freeAnyType(answer);
        });
        return out;
    }

private:
    template <typename Add>
    int intOperation(const char* op, Add add) {
        // Stays 0 when the return element is absent or the answer was not read, so a caller cannot
        // tell these cases from a real 0.
        int result = 0;
        run(op, add, [&](Call* call) {
            // The element name follows from the operation: "ping" reads "pingReturn".
            std::unique_ptr<int> r(call->getElementAsInt((std::string(op) + "Return").c_str(), kTestNs));
            if (r) result = *r;
        });
        return result;
    }

    template <typename Add, typename Read>
    void run(const char* op, Add add, Read read) {
        Call* call = getCall();
        // Nothing is sent if this fails, and unInitialize is not called.
        if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return;
        try {
            // The operation name is only a default; a SOAPAction already set on the call is kept.
            if (call->getTransportProperty("SOAPAction", false) == nullptr)
                call->setTransportProperty(SOAPACTION_HEADER, op);
            call->setSOAPVersion(SOAP_VER_1_1);
            call->setOperation(op, kTestNs);
            if (!secure_.empty()) call->setTransportProperty(SECURE_PROPERTIES, secure_.c_str());
            applyUserPreferences();
            add(call);
            // The order matters: the answer is checked only after a successful invoke, and read
            // only if its element has the expected name, "testOpResponse" for "testOp".
            if (call->invoke() == AXIS_SUCCESS &&
                call->checkMessage((std::string(op) + "Response").c_str(), kTestNs) == AXIS_SUCCESS)
                read(call);
            // Must follow read, which still takes its values from the call.
            call->unInitialize();
        } catch (const AxisException& e) {
            if (e.getExceptionCode() == AXISC_SOAP_FAULT) {
                // The fault is fetched before unInitialize and held by value, so it can be thrown
                // after the call has been closed.
                std::optional<OtherFaultException> fault = call->faultException("Fault", kTestNs);
                call->unInitialize();
                if (fault) throw *fault;
            }
            call->unInitialize();
            // A bare throw passes on the original exception with its full type; throwing e would
            // reduce it to an AxisException.
            throw;
        }
    }

    // Empty means that no secure properties are set; SetSecure with null returns to that state.
    std::string secure_;
};

}  // namespace soaptest

#endif
