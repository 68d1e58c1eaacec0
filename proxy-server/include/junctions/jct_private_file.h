// Opening files that hold junction definitions (junction files, their
// backups, archives). Such files carry secrets that the format only
// base64-codes, so they are created owner-only (0600) whatever the umask,
// and an existing file opened for writing is narrowed to 0600 as well.
#ifndef JUNCTIONS_JCT_PRIVATE_FILE_H
#define JUNCTIONS_JCT_PRIVATE_FILE_H

#include <cstdio>

// fopenMode: "w", "w+", "a" or "a+" (any other mode gives NULL with errno
// EINVAL). Returns a close-on-exec stream, or NULL with errno set.
FILE* jct_fopen_private(const char* path, const char* fopenMode);

#endif
