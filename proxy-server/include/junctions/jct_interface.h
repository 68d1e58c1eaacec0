// The junction management interface: start-up and shutdown, look-ups with
// holds, creating, replacing, deleting and reloading junctions, export and
// import. Statuses go through the last argument unless a result is named.
// The kind argument selects the table: 0 regular, non-zero virtual host.
#ifndef JUNCTIONS_JCT_INTERFACE_H
#define JUNCTIONS_JCT_INTERFACE_H

#include <string>
#include <vector>

#include "junctions/junctionDbArchive.h"
#include "azn.h"
#include "junctions/tarv_jct.h"

class Junction;
class JunctionTable;

// Start-up: the server manager calls it once after loading the
// configuration ([junction] junction-db, [content] doc-root).
void jct_setup(unsigned long* status);
void jct_close(unsigned long* status);

void jct_lookup(const char* url, Junction** junction, unsigned long* status);
void jct_release(Junction* junction);
void jct_fetch(const char* name, int kind, tarv_jct_s_t* record, unsigned long* status);
void jct_set(tarv_jct_s_t* record, int kind, unsigned long* status);
void jct_update_db(tarv_jct_s_t* record, int kind, unsigned long* status);
void jct_delete(const char* name, int kind, unsigned long* status);
void jct_reload(unsigned long* status);
unsigned long jct_server_op(const char* name, int kind, const char* serverId, int operation,
                            unsigned long* status);
void jct_get_file_name(const char* name, int kind, char** fileName, unsigned long* status);
// The points of a table (in table order), for administration; withLocal
// false leaves local junctions out.
void jct_list_points(int kind, bool withLocal, std::vector<std::string>* list,
                     unsigned long* status);
// The same for an administrator: only the junctions its credential may list.
void jct_list(azn_creds_h_t adminCredential, int kind, bool withLocal,
              std::vector<std::string>* list, unsigned long* status);
// How a back-end URL is written in the client's URL space: *prefix (new
// text, or null) is put before the URL, of which *length2 bytes are
// replaced. scheme 98 "http://", 99 "https://", -1 from the junction type.
bool jct_remap_url(Junction* junction, const char* url, int length, int scheme, char** prefix,
                   int* length2);
void jct_export_archive(const char* file, unsigned long* status);
void jct_import_archive(const char* file, jctRemapTable* remap, unsigned long* status);

const char* jct_get_jct_point(Junction* junction);
const char* jct_get_encoded_jct_point(Junction* junction);
unsigned int jct_get_jct_type(Junction* junction);
bool jct_is_transparent_path(Junction* junction);

// Virtual hosts: the label that answers a "host[:port]" text.
bool jct_get_vhost_label(int isHttp, const char* host, std::string* label);
// The virtual-host record of a request (null when none answers it, or a
// regular junction other than the root claims its path); the caller owns it
// and deleting it releases the junction. webType 1 HTTP, 2 HTTPS.
class KxConnector;
class KxHost;
class HTTPRequest;
KxHost* jct_get_vhost(KxConnector* connector, HTTPRequest* request);
KxHost* jct_get_vhost_for(int webType, HTTPRequest* request);
// A shared hold on the virtual-host junction with that label (exact).
unsigned long jct_hold_vhost(const char* label, Junction** junction);

// The directory form of an object-space path (a new malloc'd text, with a
// trailing "/"); null and a status on failure.
char* jct_normalise_path(const char* path, unsigned long* status);
// Re-reads one junction's definition from the database into its table.
unsigned long jct_reload_by_name(const char* name, int kind);

// The object-space listing of a junction, and the merge of every junction
// point into a listing.
struct tarv_dirlist_s_t;
void jct_listdir(const char* path, tarv_dirlist_s_t* listing, unsigned long* status);
void jct_insert_list(const char* path, tarv_dirlist_s_t* listing, unsigned long* status);

// For tests and administration: the current and prior tables of a kind.
JunctionTable* jct_current_table(int kind);
bool jct_has_prior_table(int kind);

#endif
