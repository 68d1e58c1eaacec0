// What the parts of the administration API share: the context (a local one,
// or one of an administrator of the management domain, with the store that
// holds the domain's server list) and the response record.
#ifndef KV_YTADMIN_INTERNAL_H
#define KV_YTADMIN_INTERNAL_H

#include <functional>
#include <string>
#include <vector>

#include "ytadmin.h"

struct ytadmin_context {
    unsigned magic;
    int live;
    int kind;
    // Of an administrator's context; freed (the password wiped first) when
    // the context is deleted.
    char* user;
    char* password;
    char* domain;
    char* store;
};

struct ytadmin_response {
    int ok;
    unsigned long count;
    unsigned long code;
    unsigned long reason;
    char text[1];  // allocated to the message's length: one block, one ytadmin_free
};

namespace kvazn {
struct PolicyStore;
}

namespace ytadmin_detail {

inline constexpr unsigned kContextMagic = 0x79746164;  // "ytad"
inline constexpr int kLocalContext = 0;
inline constexpr int kDomainContext = 1;

ytadmin_context* new_context(int kind);
void end_context(ytadmin_context* context);
bool usable(const ytadmin_context* context);
ytadmin_response* make_response(unsigned long code, const std::string& text);
int fail(ytadmin_response** response, unsigned long code, const std::string& text);
// A failure whose response also carries a reason.
int fail_reason(ytadmin_response** response, unsigned long code, unsigned long reason, const std::string& text);
int succeed(ytadmin_response** response);
// Hands texts out as a count and a new array of new texts (0 and NULL for
// none); 0 when memory ran out.
int give_texts(const std::vector<std::string>& texts, unsigned long* count, char*** out);

// The store of ytadmin_context_createdefault2: YTADMIN_POLICY_STORE (a
// store directory, a directory URL or a configuration file selecting a
// store), else the installation's store directory.
std::string defaultStoreLocation();

// Loads the whole store at a location, through whichever kind of source
// holds it; false with a message when there is none or it cannot be read.
bool loadPolicyStore(const std::string& location, kvazn::PolicyStore& store, std::string& why);

// Runs fn on the policy store of an administrator's context after logging
// the context's user in; with change, under the store's lock, by a member
// of "yt-admin", and saved when fn succeeds. fn returns false with a
// response code and a message.
using StoreEdit = std::function<bool(kvazn::PolicyStore&, unsigned long&, std::string&)>;
int withStore(ytadmin_context* context, bool change, ytadmin_response** response, const StoreEdit& fn);

}  // namespace ytadmin_detail

#endif
