/* The session data list: the form in which a session's data items pass
 * between a session cache and the session management client. */
#ifndef DVVURUZ_DV_VURUZ_DATA_H
#define DVVURUZ_DV_VURUZ_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One data item. */
typedef struct dv_vuruz_data_item {
    char* class_name;      /* the item's data class */
    char* instance_name;   /* the item's instance name */
    int32_t change_policy; /* sent with creations and changes; 0 in lists the client returns */
    int32_t value_length;  /* -1: value is a NUL-terminated text; else that many bytes */
    char* value;           /* NULL: the item has no value */
} dv_vuruz_data_item_t;

typedef struct dv_vuruz_data {
    int32_t count;
    dv_vuruz_data_item_t* items;
} dv_vuruz_data_t;

#ifdef __cplusplus
}
#endif
#endif
