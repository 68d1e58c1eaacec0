/* Formatted printing of catalog messages by status code. Print forms return
 * the bytes of the message written (or -1); string forms return a malloc'd
 * text the caller frees (or NULL). */
#ifndef KV_PRINTF_H
#define KV_PRINTF_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The arguments have to match, in number and promoted type, the conversions in the text that
   belongs to code. That text is looked up at run time, so the compiler cannot check the match. */
int kv_printf(unsigned long code, ...);
/* After a call that takes a va_list, the caller's ap should only be passed to va_end; to print the
   same arguments twice, make a va_copy first. */
int kv_vprintf(unsigned long code, va_list ap);
int kv_fprintf(FILE* stream, unsigned long code, ...);
int kv_vfprintf(FILE* stream, unsigned long code, va_list ap);
/* Unlike the C library's sprintf, this takes no buffer, so the result has to be kept, checked for
   NULL and freed. */
char* kv_sprintf(unsigned long code, ...);
char* kv_vsprintf(unsigned long code, va_list ap);
int kv_pgm_printf(unsigned long code, ...);
int kv_pgm_vprintf(unsigned long code, va_list ap);
int kv_pgm_fprintf(FILE* stream, unsigned long code, ...);
int kv_pgm_vfprintf(FILE* stream, unsigned long code, va_list ap);
char* kv_pgm_sprintf(unsigned long code, ...);
char* kv_pgm_vsprintf(unsigned long code, va_list ap);

int kv_printf_utf8(unsigned long code, ...);
int kv_vprintf_utf8(unsigned long code, va_list ap);
int kv_fprintf_utf8(FILE* stream, unsigned long code, ...);
int kv_vfprintf_utf8(FILE* stream, unsigned long code, va_list ap);
char* kv_sprintf_utf8(unsigned long code, ...);
char* kv_vsprintf_utf8(unsigned long code, va_list ap);
int kv_pgm_printf_utf8(unsigned long code, ...);
int kv_pgm_vprintf_utf8(unsigned long code, va_list ap);
int kv_pgm_fprintf_utf8(FILE* stream, unsigned long code, ...);
int kv_pgm_vfprintf_utf8(FILE* stream, unsigned long code, va_list ap);
char* kv_pgm_sprintf_utf8(unsigned long code, ...);
char* kv_pgm_vsprintf_utf8(unsigned long code, va_list ap);

#ifdef __cplusplus
}
#endif
#endif
