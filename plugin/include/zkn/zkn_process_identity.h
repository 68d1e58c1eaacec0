/* Switching a daemon from root to its configured user and groups, and the
 * user and group name/id conversions behind it. */
#ifndef ZKN_PROCESS_IDENTITY_H
#define ZKN_PROCESS_IDENTITY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The most supplementary groups a group text may name. */
#define ZKN_MAX_SUPPLEMENTARY_GROUPS 128

unsigned long zkn_user_name_to_id(const char* name, int* uid);
unsigned long zkn_group_name_to_id(const char* name, int* gid);
/* The name is a heap copy the caller frees. */
unsigned long zkn_user_id_to_name(int uid, char** name);
unsigned long zkn_group_id_to_name(int gid, char** name);

/* Runs the process as the user with the groups of the text (names split at
 * blanks, tabs and commas; the first is the primary group, the others and
 * it the supplementary list). Nothing is changed when the process already
 * runs as that user. After the switch the process checks that it cannot
 * become root again; a failure of any step is the caller's start-up
 * failure. */
unsigned long zkn_change_process_ownership(const char* user, const char* groups);

#ifdef __cplusplus
}
#endif
#endif
