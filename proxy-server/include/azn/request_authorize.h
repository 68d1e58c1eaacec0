// Request authorization: whether the client's credential may perform the
// request on the protected object the junction named for it.
#ifndef KX_AZN_REQUEST_AUTHORIZE_H
#define KX_AZN_REQUEST_AUTHORIZE_H

#include <cstdint>
#include <string>

class HTTPRequest;
class HTTPResponse;
class Junction;
class ResourceInfo;
struct h_s_t;
struct tarv_client_ident_s_t;

// Policy flag bits of *aclFlags.
enum : uint32_t {
    ACL_FLAG_CACHE_NO_CACHE = 0x1,
    ACL_FLAG_CACHE_PUBLIC = 0x2,
    ACL_FLAG_REAUTH = 0x4,
    ACL_FLAG_NO_COMPRESSION = 0x8,
    ACL_FLAG_RESPONSE_STREAMING = 0x10,
    ACL_FLAG_NO_AUDIT = 0x20,
    ACL_FLAG_PRESERVE_INACTIVITY = 0x40,
    ACL_FLAG_REQUEST_STREAMING = 0x80,
};

// Permission bits of `permission` (exactly one per call).
enum : uint32_t {
    ACL_PERM_READ = 0x1,      // "r"
    ACL_PERM_MODIFY = 0x2,    // "m"
    ACL_PERM_EXECUTE = 0x4,   // "x"
    ACL_PERM_LIST = 0x8,      // "l"
    ACL_PERM_DELETE = 0x10,   // "d"
    ACL_PERM_CONTROL = 0x20,  // "c"
    ACL_PERM_SERVER = 0x40,   // "s"
};

// True when the request is allowed. objectName is the junction's object
// path, without "/Vortane" and the server name, which are put in front
// here. *stepupLevel is written only when step-up is asked for; *aclFlags
// gets the policy flags. A refusal leaves the reason in *status (0x38cf0427
// "Forbidden" for a plain refusal, 0x38cf0434 when the policy requires
// privacy the connection lacks).
bool requestAuthorize(h_s_t* h, tarv_client_ident_s_t* ident, Junction* junction,
                      HTTPRequest* request, HTTPResponse* response, ResourceInfo* resource,
                      const char* objectName, uint32_t permission, uint32_t* stepupLevel,
                      uint32_t* aclFlags, unsigned long* status);

// The full object name of a junction object path ("/Vortane", the server
// name, the path without its leading "./", "." or "/"), normalised; false
// when it is not a well-formed name.
bool acl_object_name(const char* path, std::string* name);
// A protected-object name in its normal form: a trailing "/" dropped,
// blanks and tabs after a separator dropped, any other tab made a blank, a
// blank before a separator dropped. False (and *name empty) when the text
// does not begin with "/", holds CR or LF, or has an empty component.
bool object_name_validate(const std::string& text, std::string* name);

#endif
