// A listing of a path of the protected-object space: the names directly
// below it and whether each is a file, a directory or a junction. The
// listing's owner frees it with tarv_dirlist_free.
#ifndef JUNCTIONS_TARV_DIRLIST_H
#define JUNCTIONS_TARV_DIRLIST_H

#include <cstdint>

enum tarv_dirlist_kind_e : int32_t {
    TARV_DIRLIST_FILE = 1,
    TARV_DIRLIST_DIRECTORY = 3,
    TARV_DIRLIST_JUNCTION = 4,
};

struct tarv_dirlist_entry_s_t {
    char* name;
    int32_t kind;
};

struct tarv_dirlist_s_t {
    char* path;
    int32_t count;
    tarv_dirlist_entry_s_t* entries;
};

void tarv_dirlist_build(const char* path, tarv_dirlist_s_t* listing, unsigned long* status);
void tarv_dirlist_merge(const char* path, tarv_dirlist_s_t* listing, const char* candidate,
                        int32_t kind);
void tarv_dirlist_free(tarv_dirlist_s_t* listing);
void tarv_dirlist_copy(tarv_dirlist_s_t* dst, const tarv_dirlist_s_t* src);

#endif
