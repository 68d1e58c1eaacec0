/* Refusal of request paths that could reach a file on a Windows-style back
 * end under an 8.3 short name ("PROGRA~1") or through characters such a file
 * system does not allow. */
#ifndef DVWEB_TILDEWALL_H
#define DVWEB_TILDEWALL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide options, set once at start (both 0 until then): walk
 * multibyte characters of the locale, and the older compatibility rule. */
void tildewall_init(int allow_multibyte, int compatibility_mode);
/* 1 when the path must be refused, else 0. */
int tildewall_utf8(const char* path);
int tildewall_lcp(const char* path);
/* 1 when one path component must be refused. */
int win32_abbrev(char* component);
/* *illegal: a character no such file name may hold (the scan stops there);
 * *special: a character that no short name holds. */
void win32_contain_illegal_char(const char* text, int* illegal, int* special);

#ifdef __cplusplus
}
#endif
#endif
