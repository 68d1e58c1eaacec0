/* The kind objects of one module library in one virtual host, null where
 * the library has no such kind. The order is also the order of the
 * dependency bits a kind reports: 1 authentication, 2 session,
 * 4 pre-authorization, 8 post-authorization, 16 response, 32 transaction. */
#ifndef ZKN_MODULE_IF_SET_H
#define ZKN_MODULE_IF_SET_H

#include <stdint.h>

class ZKNModuleIF;
class ZKNAuthModule;
class ZKNSessionModule;
class ZKNPreAuthznModule;
class ZKNPostAuthznModule;
class ZKNResponseModule;
class ZKNTransactionModule;

enum zkn_module_kind_e {
    zkn_kind_auth = 0,
    zkn_kind_session = 1,
    zkn_kind_pre_authzn = 2,
    zkn_kind_post_authzn = 3,
    zkn_kind_response = 4,
    zkn_kind_transaction = 5,
    zkn_kind_count = 6,
};

/* The dependency bit of a kind. */
constexpr uint32_t zkn_module_kind_bit(zkn_module_kind_e kind) { return 1u << static_cast<int>(kind); }

struct ZKNModuleIFSet {
    ZKNAuthModule* auth = nullptr;
    ZKNSessionModule* session = nullptr;
    ZKNPreAuthznModule* preAuthzn = nullptr;
    ZKNPostAuthznModule* postAuthzn = nullptr;
    ZKNResponseModule* response = nullptr;
    ZKNTransactionModule* transaction = nullptr;

    /* The kind object at a position of the order above, as its base. */
    ZKNModuleIF* at(zkn_module_kind_e kind) const;
    /* Stores a kind object at its position (its dynamic type must be that
     * kind's base). */
    void set(zkn_module_kind_e kind, ZKNModuleIF* object);
};

#endif
