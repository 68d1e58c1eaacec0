/* Names the session management client publishes for its callers: the data
 * class and instance of the primary-list item (which name the item that
 * keys a user's concurrent sessions), the instance of the primary-list
 * data and the source type of a plain session look-up.
 *
 * They hold their default texts from the start, so that a program that
 * never initialises the client (a proxy with local sessions) registers the
 * same item names; dv_vuruz_initialize sets them again from the client's
 * message table. They are written only there and read afterwards. */
#ifndef DVVURUZ_DV_VURUZ_NAMES_H
#define DVVURUZ_DV_VURUZ_NAMES_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char* DV_VURUZ_RETRIEVE_LOCAL_SESSION;     /* "local" */
extern const char* DV_VURUZ_PRIMARY_LIST_CLASS;         /* "com.bexolin.dv.qlv.concurrent-session-key-class" */
extern const char* DV_VURUZ_PRIMARY_LIST_INSTANCE;      /* "com.bexolin.dv.qlv.concurrent-session-key-instance" */
extern const char* DV_VURUZ_PRIMARY_LIST_DATA_INSTANCE; /* "qlv" */

#ifdef __cplusplus
}
#endif
#endif
