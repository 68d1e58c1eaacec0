// The directories the configuration program and the instances it makes
// write to (the program's log, the instances' databases and PID files, the
// instances' configurations), made when they are missing, and the
// installation's program and library directories, which stay root's.
#ifndef WEBCFG_PROGRAM_DIRS_H
#define WEBCFG_PROGRAM_DIRS_H

namespace webcfg {

// Makes each missing directory: those the account writes to (/var/kvweb,
// its log and db, /opt/kvweb/etc) 0750 and given to the product's account
// where ownership can change, as the existing ones are; the others
// (/opt/kvweb, its bin and lib, a missing parent) 0755 and root's. A bin or
// lib an earlier run gave to the account is given back to root. 0 when all
// are in place; 1 after one message naming the path and the reason, with
// every directory this call made removed again.
int prepareProgramDirs();

}  // namespace webcfg

#endif
