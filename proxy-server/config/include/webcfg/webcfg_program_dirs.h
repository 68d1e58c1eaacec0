// The directories the configuration program and the instances it makes
// write to (the program's log, the instances' databases and PID files, the
// installation's own directories), made when they are missing.
#ifndef WEBCFG_PROGRAM_DIRS_H
#define WEBCFG_PROGRAM_DIRS_H

namespace webcfg {

// Makes each missing directory (0750, given to the product's account where
// ownership can change; a missing parent outside the product's trees 0755)
// and gives the existing ones to the account. 0 when all are in place; 1
// after one message naming the path and the reason, with every directory
// this call made removed again.
int prepareProgramDirs();

}  // namespace webcfg

#endif
