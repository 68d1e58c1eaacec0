// The engine's vocabulary: the simple schema types it writes and reads, the
// transport protocols and properties a stub or call is given, "any" content,
// arrays of complex elements and the five functions through which a
// generated message type is written, read, made, freed and sized.
#ifndef BEXSEC_AXISCPP_AXISTYPES_H
#define BEXSEC_AXISCPP_AXISTYPES_H

namespace bexsec_axiscpp {

class SoapSerializer;
class SoapDeserializer;

// Simple schema types of parameters and fields. Values are handed over as
// pointers: XSD_INT an int*, XSD_STRING a const char* (null: an xsi:nil
// element), XSD_BOOLEAN an xsd__boolean*.
enum XSDTYPE { XSD_INT = 2, XSD_STRING = 4, XSD_BOOLEAN = 9 };

enum xsd__boolean : int { false_ = 0, true_ = 1 };

// 1: plain HTTP/1.1; 4: HTTPS through the TLS-toolkit environment named by
// the call's secure properties.
enum AXIS_PROTOCOL_TYPE { APTHTTP1_1 = 1, APTHTTPS = 4 };

// Kinds of Call::setTransportProperty.
enum AXIS_TRANSPORT_INFORMATION_TYPE {
    // The SOAPAction of the request (sent quoted).
    SOAPACTION_HEADER = 0,
    // "valid-dns=0x<address>": the address, in this process, of a
    // NULL-terminated array of the subjects the server certificate may carry.
    VALID_DNS_PROPERTY = 4,
    // "0x<address>": the address, in this process, of the initialised
    // TLS-toolkit environment (tlk_env_handle) of secure requests.
    SECURE_PROPERTIES = 5
};

// Call::initialize: document/literal, the one style the engine speaks.
enum PROVIDERTYPE { DOC_PROVIDER = 4 };

enum SOAP_VERSION { SOAP_VER_1_1 = 0 };

// Return values of the int operations.
enum { AXIS_SUCCESS = 0, AXIS_FAIL = -1 };

// "any" content: text pieces written one after another. Pieces the engine
// hands out (Call::getAnyObject) are freed with freeAnyType; pieces a caller
// hands in stay the caller's.
struct AnyType {
    char** _array = nullptr;
    int _size = 0;
};
void freeAnyType(AnyType* any);

// An array of complex elements to write: element pointers, a null one is
// written as an xsi:nil element.
struct Axis_Array {
    void** elements = nullptr;
    int count = 0;
};

// An array of complex elements read: `count` objects made together by the
// type's create function (create(nullptr, true, count)), one after another,
// each of the type's size. Freed with the type's delete(block, true, count).
struct Axis_Block {
    void* block = nullptr;
    int count = 0;
};

// Writes the fields of one object (attributes first, then elements).
using AXIS_SERIALIZE_FUNCT = int (*)(void* object, SoapSerializer* serializer);
// Reads the fields of one object, which create made; returns the
// deserializer's status.
using AXIS_DESERIALIZE_FUNCT = int (*)(void* object, SoapDeserializer* deserializer);
// One new object (array false), or `count` objects in one block (array
// true); with `existing` (an array) its contents are moved into the new one.
using AXIS_OBJECT_CREATE_FUNCT = void* (*)(void* existing, bool array, int count);
using AXIS_OBJECT_DELETE_FUNCT = void (*)(void* object, bool array, int count);
// The size in bytes of one object.
using AXIS_OBJECT_SIZE_FUNCT = int (*)();

}  // namespace bexsec_axiscpp

#endif
