/* The C entry points a module library exports, by which the module manager
 * makes its objects. Each stores a new object through its argument and
 * returns 0, or 0x35f0200c when the object cannot be made; the object then
 * belongs to the module manager. zkn_module_create is optional (the manager
 * then uses a plain ZKNModule); a library offers exactly the kinds whose
 * factories it exports. */
#ifndef ZKN_MODULE_FACTORIES_H
#define ZKN_MODULE_FACTORIES_H

#include <stdint.h>

class ZKNModule;
class ZKNAuthModule;
class ZKNSessionModule;
class ZKNPreAuthznModule;
class ZKNPostAuthznModule;
class ZKNResponseModule;
class ZKNTransactionModule;

#define ZKN_MODULE_CREATE_SYMBOL "zkn_module_create"
#define ZKN_AUTH_MODULE_CREATE_SYMBOL "zkn_auth_module_create"
#define ZKN_SESSION_MODULE_CREATE_SYMBOL "zkn_session_module_create"
#define ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL "zkn_pre_authzn_module_create"
#define ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL "zkn_post_authzn_module_create"
#define ZKN_RESPONSE_MODULE_CREATE_SYMBOL "zkn_response_module_create"
#define ZKN_TRANSACTION_MODULE_CREATE_SYMBOL "zkn_transaction_module_create"

/* Visible even in a library built with hidden symbols. */
#define ZKN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t (*zkn_module_create_t)(ZKNModule** module);
typedef uint32_t (*zkn_auth_module_create_t)(ZKNAuthModule** kind);
typedef uint32_t (*zkn_session_module_create_t)(ZKNSessionModule** kind);
typedef uint32_t (*zkn_pre_authzn_module_create_t)(ZKNPreAuthznModule** kind);
typedef uint32_t (*zkn_post_authzn_module_create_t)(ZKNPostAuthznModule** kind);
typedef uint32_t (*zkn_response_module_create_t)(ZKNResponseModule** kind);
typedef uint32_t (*zkn_transaction_module_create_t)(ZKNTransactionModule** kind);

/* The factory symbol of a kind (zkn_module_kind_e order), null for an
 * out-of-range kind. */
const char* zkn_module_kind_factory_symbol(int kind);

#endif
