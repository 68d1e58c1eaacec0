// "server sync <azn-server-name>": makes this server a copy of a peer of
// the same domain. The peer exports its junction and configuration
// databases ("jdb export", "cfgdb export"), this server fetches them in
// segments ("file cat ... -encode") and imports them ("jdb import",
// "cfgdb import", through the local task entry), and both sides remove the
// intermediate files ("file delete" on the peer).
#ifndef KX_ADMIN_SERVER_SERVERSYNCCMD_H
#define KX_ADMIN_SERVER_SERVERSYNCCMD_H

#include <string>
#include <vector>

// The answer of one "file cat <file> <offset>:d:: -encode" as the
// transfer reads it: 0 with more data appended (or *complete set at the
// end of the file), or 0x38983195 when the answer is not what a segment
// looks like.
unsigned long sync_read_cat_answer(const std::vector<std::string>& lines, std::string* data, bool* complete);

#endif
