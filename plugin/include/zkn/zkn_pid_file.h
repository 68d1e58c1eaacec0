/* The process id file "<log directory>/<program>.pid". */
#ifndef ZKN_PID_FILE_H
#define ZKN_PID_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long zkn_create_pid_file(const char* name);
/* Stops the process when no pid file was created. */
unsigned long zkn_remove_pid_file(void);
/* The path of the last pid file, or NULL. */
const char* zkn_pid_file_path(void);

#ifdef __cplusplus
}
#endif
#endif
