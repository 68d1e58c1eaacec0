/* Shared libraries (all symbols bound at once, the loader's own message on
 * failure), the calling thread's stack, and the library's shutdown. */
#ifndef ZKN_SHLIB_H
#define ZKN_SHLIB_H

#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

unsigned long zkn_shlib_open(const char* path, void** handle, ZKNStringT<char>* error);
unsigned long zkn_shlib_resolve(void** handle, const char* symbol, void** address, ZKNStringT<char>* error);
int zkn_shlib_close(void* handle);
/* "lib" + name + ".so" tried in each directory (joined as given: give them
 * with their trailing '/'), then by the bare file name. */
unsigned long zkn_shlib_open_path(const ZKNLCPStringRef& name, const ZKNList<ZKNLCPString>& directories,
                                  void** handle, ZKNLCPString* path_used, ZKNStringT<char>& error);
/* Prints at most 20 frames of the calling thread to standard error. */
void zkn_backtrace(int skip, void* pc);
int zkn_shutdown(void);

#endif
