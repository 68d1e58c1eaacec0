/* The daemon programs' short-option parser: process-wide state like the C
 * library's getopt, reset only by zkn_getopt_reset. */
#ifndef ZKN_GETOPT_H
#define ZKN_GETOPT_H

#ifdef __cplusplus
extern "C" {
#endif

extern char* zkn_optarg;
extern int zkn_optind;
extern int zkn_optopt;

void zkn_getopt_reset(void);
/* The option character, '?' for an unknown one (the rest of its group is
 * skipped), -1 at the end of the options or when an option lacks its
 * argument (reported on standard error). */
int zkn_getopt(int argc, char** argv, const char* optionLetters);

#ifdef __cplusplus
}
#endif
#endif
