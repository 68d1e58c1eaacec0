/* C library error numbers as statuses and as texts. */
#ifndef ZKN_SYS_ERROR_H
#define ZKN_SYS_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or the status of the error (unknown numbers are logged). */
unsigned long zkn_sys_status(int error);
/* The same, and the log names the routine that failed (a caller that
 * knows it says which call could not be made, not "<unknown>"). */
unsigned long zkn_sys_status_of(const char* routine, int error);
/* The system's text in UTF-8, in the calling thread's buffer (valid until
 * the thread's next call). */
const char* zkn_sys_error_utf8_string(int error);
const char* zkn_sys_error_lcp_string(int error);
int zkn_sys_error_string_init_once(void);
void error_string_free(void* buffer);
int zkn_sys_error_shutdown(void);

#ifdef __cplusplus
}
#endif
#endif
