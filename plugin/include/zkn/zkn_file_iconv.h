/* File code-set conversion (the daemon's build only). */
#ifndef ZKN_FILE_ICONV_H
#define ZKN_FILE_ICONV_H

#ifdef __cplusplus
extern "C" {
#endif

#if ZKN_BUILD_DAEMON
/* Converts the source file from one code set into a new or emptied target
 * file in another, in chunks that never split a character. The target
 * takes the source's permission bits. 0; 0x35f02004 when a file cannot be
 * opened; 0x35f02036 when the converter cannot be had, the input is not
 * valid in its code set or the target cannot be written (each logged). */
unsigned long zkn_file_iconv_convert(const char* source_path, const char* from_code_set, const char* target_path,
                                     const char* to_code_set);
/* The daemon keeps no file code set: NULL. */
const char* zkn_file_charset(void);
/* 0x35f02001: not supported. */
unsigned long zkn_file_set_charset(const char* charset);
#endif

#ifdef __cplusplus
}
#endif
#endif
