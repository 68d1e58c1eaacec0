// What the framework's tests tell their test module to do for one call
// (handed over as the mechanism data of the connection record), and what
// the module saw.
#ifndef AUTHNTEST_MODULE_H
#define AUTHNTEST_MODULE_H

struct authntest_request {
    int result;             // the module's result code
    int publish;            // publish `status` as "YT-STATUS"
    unsigned long status;
    int identity;           // leave an identity
    unsigned type;
    const char* name;
    const char* attr_names[3];
    const char* attr_values[3];
    // Filled by the module:
    char seen_mechanism[64];
    char seen_method[64];
    int calls;
};

// The last password change the module was asked for.
typedef struct authntest_change {
    char user[64];
    char old_password[64];
    char new_password[64];
    char mechanism[64];
    int calls;
} authntest_change_t;

#endif
