// The appliance request module: the four entry points the reverse proxy's
// request-module manager binds by name, and two helpers it exports.
//
// Loaded as "request-module-library", the module makes the first process of
// a background start a supervisor that runs the server as a child
// ("-foreground" added to its arguments), restarts it after a crash and
// sends its standard output and error to the event log; inside the server
// process it starts crash records and the flow data.
#ifndef APPLIANCE_KXMODULE_H
#define APPLIANCE_KXMODULE_H

#include <cstdint>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class ZUTF8String_7_0_0;
struct h_s_t;

extern "C" {
unsigned long kxmodule_initialize(unsigned int* startupFlags, const char* configFile);
unsigned long kxmodule_shutdown();
unsigned long kxmodule_dorequest(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* output);
unsigned long kxmodule_doresponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* output);
// A new string the caller frees: the file name of `base` cut before its
// extension (in place), "__", the server name and ".log"; a copy of `base`
// when its file name has nothing before a ".".
char* config_log_file_name(char* base, const char* serverName);
}

// One string item of the configuration file: 0, or 0x38cf07e7 when it
// cannot be read or has no value.
unsigned long loadConfigItemString(const char* configFile, const char* stanza, const char* key,
                                   ZUTF8String_7_0_0* value);

#endif
