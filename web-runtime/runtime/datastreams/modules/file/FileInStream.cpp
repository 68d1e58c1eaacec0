#include "dvweb/FileInStream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileOpen.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

unsigned long FileInStream::openStream(const char* path) {
    closeInput();
    return dvweb_file::openPath(path, O_RDONLY, 0, &fd_);
}

bool FileInStream::rewindInput(int) {
    if (lseek(fd_, 0, SEEK_SET) == 0) return true;
    KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0753E, errno);
    return false;
}
