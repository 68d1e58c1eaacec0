// Whether this run may give files away and change group membership: as
// root. Below an installation root a run of another user leaves those
// changes out, saying so once.
#ifndef ZKN_OWNER_CHANGES_H
#define ZKN_OWNER_CHANGES_H

class ZKNConfigIO;

bool zkncfg_owner_changes_possible(ZKNConfigIO& io);

#endif
