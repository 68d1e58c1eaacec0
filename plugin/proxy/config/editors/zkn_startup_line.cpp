// Adding and removing the lines of a start-up file.
#include "zkn/config/zkn_startup_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_base.h"
#include "zkn/zkn_file.h"

namespace {

bool fail(ZKNLineFileFailure& failure, const std::string& path, int error) {
    failure.path = path;
    failure.error = error;
    return false;
}

}  // namespace

std::string zkn_startup_file() {
    const char* mapped = kv_get_path("/opt/Quellmark/etc/startup");
    if (mapped != nullptr) return mapped;
    const char* root = getenv("KV_INSTALL_ROOT");
    return std::string(root != nullptr ? root : "") + "/opt/Quellmark/etc/startup";
}

bool zkn_add_line_to_file(const std::string& path, const std::string& line, ZKNLineFileFailure& failure) {
    FILE* in = fopen(path.c_str(), "r");
    if (in == nullptr) return fail(failure, path, errno);
    bool present = false;
    bool endsInNewline = true;  // an empty file needs no line end first
    char* text = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    while (!present && zkn_file_readline(in, &text, &capacity, &length) == 0 && text != nullptr && length > 0) {
        present = memmem(text, length, line.data(), line.size()) != nullptr;
        endsInNewline = text[length - 1] == '\n';
    }
    free(text);
    fclose(in);
    if (present) return true;
    FILE* out = fopen(path.c_str(), "a+");
    if (out == nullptr) return fail(failure, path, errno);
    // A last command without its line end would otherwise run into this one.
    const bool wrote = fprintf(out, "%s%s\n", endsInNewline ? "" : "\n", line.c_str()) >= 0;
    const int error = errno;
    if (fclose(out) != 0 || !wrote) return fail(failure, path, error != 0 ? error : EIO);
    return true;
}

bool zkn_remove_line_from_file(const std::string& path, const std::string& line, ZKNLineFileFailure& failure) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fail(failure, path, errno);
    FILE* in = fopen(path.c_str(), "r");
    if (in == nullptr) return fail(failure, path, errno);
    std::string temp = path + "XXXXXX";
    // mkstemp makes the file exclusively: never an existing file or link.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        fclose(in);
        return fail(failure, temp, error);
    }
    // The copy carries the file's mode, owner and group before it holds anything.
    fchmod(fd, st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        fclose(in);
        return fail(failure, temp, error);
    }
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        fclose(in);
        return fail(failure, temp, error);
    }
    char* text = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool ok = true;
    int error = 0;
    for (;;) {
        const unsigned long st2 = zkn_file_readline(in, &text, &capacity, &length);
        if (st2 != 0) {
            ok = false;
            error = EIO;
            failure.path = path;
            failure.readFailed = true;
            break;
        }
        if (text == nullptr || length == 0) break;
        if (memmem(text, length, line.data(), line.size()) != nullptr) continue;
        if (fwrite(text, 1, length, out) != length) {
            ok = false;
            error = errno;
            failure.path = temp;
            break;
        }
    }
    free(text);
    fclose(in);
    if (fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
        failure.path = temp;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
        failure.path = path;
    }
    if (!ok) {
        unlink(temp.c_str());
        failure.error = error;
        return false;
    }
    return true;
}
