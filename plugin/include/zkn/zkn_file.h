/* Directories and small file operations that report statuses rather than
 * error numbers. */
#ifndef ZKN_FILE_H
#define ZKN_FILE_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zkn_dir_s zkn_dir_t;

typedef struct {
    unsigned int mode;
    unsigned int uid;
    unsigned int gid;
} zkn_file_properties_t;

unsigned long zkn_opendir(const char* path, zkn_dir_t** handle);
/* The next entry's name ("." and ".." skipped), valid until the next call;
 * NULL at the end or on error. */
const char* zkn_readdir(zkn_dir_t* handle);
void zkn_closedir(zkn_dir_t* handle);
unsigned long zkn_create_directory(const char* path, int* error);
int zkn_directory_exists(const char* path);

int zkn_file_exists(const char* path);
/* One whole line into the caller's growable buffer (malloc'd, free() it);
 * length 0 with status 0 marks the end of the file. */
unsigned long zkn_file_readline(FILE* stream, char** buffer, size_t* capacity, size_t* length);
/* The last count lines (line feeds cut) into lines[0..count-1], oldest
 * first, empty buffers after a shorter file's lines; the caller frees them. */
unsigned long zkn_file_tail(const char* path, int count, char** lines);
unsigned long zkn_file_copy(const char* from, const char* to);
unsigned long zkn_file_rename(const char* from, const char* to);
unsigned long zkn_file_remove(const char* path);
unsigned long zkn_file_symlink(const char* target, const char* link);
unsigned long zkn_file_chown(const char* path, const char* user, const char* group);
unsigned long zkn_get_file_properties(const char* path, zkn_file_properties_t* properties);
unsigned long zkn_set_file_properties(const char* path, const zkn_file_properties_t* properties);
/* Creates the file exclusively from a template ending in "XXXXXX", closes
 * it and returns the filled template, or NULL. */
char* zkn_mktemp(char* path_template);
FILE* zkn_popen(const char* command, const char* mode, unsigned long* status);
const char* zkn_basename(const char* path);

#ifdef __cplusplus
}
#endif
#endif
