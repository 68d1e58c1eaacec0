// Opening a file named by a UTF-8 path for the file streams.
#ifndef DVWEB_FILE_FILEOPEN_H
#define DVWEB_FILE_FILEOPEN_H

namespace dvweb_file {

// Opens under the descriptor-limit lock and moves the descriptor above the
// reserved range, close-on-exec. 0 and *fd, or the could-not-open status
// with *fd untouched (and the errno value in *error when asked).
unsigned long openPath(const char* path, int flags, int mode, int* fd, int* error = nullptr);

// Closes once; a failure is logged. The descriptor becomes "none".
unsigned long closeDescriptor(int* fd, int none);

}  // namespace dvweb_file

#endif
