// Where an import keeps the copy of what it is about to replace (the
// configuration or the junction database, with [configuration-database]
// archive on): "<instance directory>etc/archive/<instance name>/
// <kind>_<local time>.db", the time as "yy-mm-dd_HH-MM-SS". Two imports
// in one second would name one file: the second is refused rather than
// writing over the first one's copy.
#ifndef KX_ADMIN_ADMIN_ARCHIVE_H
#define KX_ADMIN_ADMIN_ARCHIVE_H

#include <string>

// The local time as archive names carry it; empty when it cannot be had.
std::string admin_archive_time();

// 0 and the archive path for `kind` ("config", "junction"); QNFWA0151E
// (logged) when no path can be made, QNFYT0760W (logged) when a file of
// that name is there already. The directory is not made here.
unsigned long admin_archive_path(const char* kind, std::string* path);

#endif
