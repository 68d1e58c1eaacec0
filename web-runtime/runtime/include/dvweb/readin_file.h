/* Reading a whole file into one NUL-terminated buffer. Files of 4 GiB or
 * more are refused (0x38cf042f, errno EFBIG): the buffer size is handed on
 * as a 32-bit count by the reader's users. */
#ifndef DVWEB_READIN_FILE_H
#define DVWEB_READIN_FILE_H

#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NULL with 0x38cf0428 (missing, not accessible, a non-directory on the
 * path, or a directory) or 0x38cf042f (anything else). The second argument
 * is ignored. attributes may be NULL; with attributes_given not 0 its size
 * is used instead of reading the file's attributes. */
char* read_in_file(const char* path, int unused, struct stat* attributes, int attributes_given,
                   unsigned long* status);
/* The same for an open descriptor, which stays open on success and is
 * closed on failure (errno as the failing call left it). */
char* read_in_fd(int fd, int unused, struct stat* attributes, int attributes_given,
                 unsigned long* status);
void free_readin_file(void* buffer);

#ifdef __cplusplus
}
#endif
#endif
