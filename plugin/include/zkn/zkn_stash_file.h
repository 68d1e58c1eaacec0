/* The stash file that holds a key-file password in scrambled form. */
#ifndef ZKN_STASH_FILE_H
#define ZKN_STASH_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The byte every password byte is combined with by exclusive or. It hides
 * the password from a casual look only; the file's 0600 mode protects it. */
#define ZKN_STASH_SCRAMBLE_BYTE 0xf5
/* Bytes a stash file holds at least; the caller's buffer holds one more. */
#define ZKN_STASH_FILE_SIZE 129

/* Decodes the password into buffer (ZKN_STASH_FILE_SIZE + 1 bytes). 0, or
 * 0x35f02004 when the file cannot be opened or is shorter than 129 bytes.
 * A file that group or others may read is logged as a warning. */
unsigned long zkn_load_stash_file(const char* path, char* buffer);
/* Writes a stash file (mode 0600) for a password of at most 128 bytes; 0,
 * 0x35f02035 for a longer one, or 0x35f02004. */
unsigned long zkn_write_stash_file(const char* path, const char* password);

#ifdef __cplusplus
}
#endif
#endif
