/* A reader written in C against the configuration interface, as the
 * libraries configured through it are. Results are written as lines
 * "key=value" (value "(null)" for none) into out. */
#include <stdio.h>
#include <string.h>

#include "webcore/kvw_config.h"

int c_read_entry(const kvw_config_interface_s* iface, const char* context, const char* stanza,
                 const char* qualifier, const char* key, int optional, char* out, size_t size) {
    char** values = NULL;
    size_t used = 0;
    out[0] = '\0';
    if (!iface->load_entry(context, stanza, qualifier, key, &values, optional)) return 0;
    for (char** v = values; *v != NULL && used < size; ++v)
        used += (size_t)snprintf(out + used, size - used, "%s|", *v);
    iface->release_entry_data(values);
    return 1;
}

int c_read_stanza(const kvw_config_interface_s* iface, const char* context, const char* stanza,
                  const char* qualifier, char* out, size_t size) {
    kvw_stanza_pair_t* pairs = NULL;
    size_t used = 0;
    out[0] = '\0';
    if (!iface->load_stanza(context, stanza, qualifier, &pairs)) return 0;
    for (kvw_stanza_pair_t* p = pairs; p->name != NULL && used < size; ++p)
        used += (size_t)snprintf(out + used, size - used, "%s=%s\n", p->name, p->value ? p->value : "(null)");
    iface->release_stanza_data(pairs);
    return 1;
}
