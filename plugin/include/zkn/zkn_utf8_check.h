/* Structural UTF-8 check of a byte buffer, and the platform test. */
#ifndef ZKN_UTF8_CHECK_H
#define ZKN_UTF8_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every lead byte has its continuation bytes (a NUL ends the check),
 * else 0; all_ascii (when given) is 1 when no multi-byte sequence was seen. */
int zkn_validate_utf8_buffer(const unsigned char* bytes, size_t length, int* all_ascii);
int zkn_is_qmidr_qenv_env(void);
void zkn_init_is_qmidr_qenv_env(void);

#ifdef __cplusplus
}
#endif
#endif
