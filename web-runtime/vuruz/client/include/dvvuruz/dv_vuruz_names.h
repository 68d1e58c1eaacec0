/* Names the session management client publishes for its callers: the data
 * class and instance of the primary-list item, which name the item that
 * keys a user's concurrent sessions. */
#ifndef DVVURUZ_DV_VURUZ_NAMES_H
#define DVVURUZ_DV_VURUZ_NAMES_H

#define DV_VURUZ_PRIMARY_LIST_CLASS "com.bexolin.dv.qlv.concurrent-session-key-class"
#define DV_VURUZ_PRIMARY_LIST_INSTANCE "com.bexolin.dv.qlv.concurrent-session-key-instance"

#endif
