// Object-space listings: the junction's own listing merged with the
// dynamic-URL objects and the junction points below the path.
#include "junctions/tarv_dirlist.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "azn/dynurl.h"
#include "junctions/jct_interface.h"
#include "junctions/jct_status.h"

void tarv_dirlist_free(tarv_dirlist_s_t* listing) {
    if (listing == nullptr) return;
    std::free(listing->path);
    listing->path = nullptr;
    for (int i = 0; i < listing->count; ++i) std::free(listing->entries[i].name);
    std::free(listing->entries);
    listing->entries = nullptr;
    listing->count = 0;
}

void tarv_dirlist_copy(tarv_dirlist_s_t* dst, const tarv_dirlist_s_t* src) {
    dst->path = src->path != nullptr ? strdup(src->path) : nullptr;
    dst->count = src->count;
    dst->entries = static_cast<tarv_dirlist_entry_s_t*>(
        std::calloc(src->count > 0 ? src->count : 1, sizeof(tarv_dirlist_entry_s_t)));
    for (int i = 0; i < src->count; ++i) {
        dst->entries[i].name = strdup(src->entries[i].name);
        dst->entries[i].kind = src->entries[i].kind;
    }
}

void tarv_dirlist_merge(const char* path, tarv_dirlist_s_t* listing, const char* candidate,
                        int32_t kind) {
    if (path == nullptr || candidate == nullptr || std::strcmp(candidate, "/") == 0) return;
    size_t pathLength = std::strlen(path);
    if (pathLength != 1 && (std::strncmp(candidate, path, pathLength) != 0 || path[pathLength - 1] != '/'))
        return;
    std::string rest = candidate + pathLength;
    size_t slash = rest.find('/');
    bool deeper = slash != std::string::npos;
    std::string name = deeper ? rest.substr(0, slash) : rest;
    if (name.empty()) return;
    for (int i = 0; i < listing->count; ++i) {
        tarv_dirlist_entry_s_t& entry = listing->entries[i];
        if (name != entry.name) continue;
        if (entry.kind == TARV_DIRLIST_FILE && deeper) entry.kind = TARV_DIRLIST_DIRECTORY;
        else if (!deeper && kind == TARV_DIRLIST_JUNCTION) entry.kind = TARV_DIRLIST_JUNCTION;
        return;
    }
    auto* grown = static_cast<tarv_dirlist_entry_s_t*>(
        std::realloc(listing->entries, (listing->count + 1) * sizeof(tarv_dirlist_entry_s_t)));
    if (grown == nullptr) std::abort();
    listing->entries = grown;
    listing->entries[listing->count].name = strdup(name.c_str());
    listing->entries[listing->count].kind = deeper ? TARV_DIRLIST_DIRECTORY : kind;
    ++listing->count;
}

void tarv_dirlist_build(const char* path, tarv_dirlist_s_t* listing, unsigned long* status) {
    *status = 0;
    listing->count = 0;
    listing->entries = nullptr;
    listing->path = path != nullptr ? strdup(path) : nullptr;
    unsigned long first = 0;
    jct_listdir(path, listing, &first);
    unsigned long result = first;
    if (first == 0 || first == QNFWA1202E || first == QNFWA1204E || first == QNFWA1205E) {
        unsigned long st = 0;
        dynurl_query_contents(path, listing, &st);
        jct_insert_list(path, listing, &st);
        if (st != 0) result = st;
        else if ((first == QNFWA1202E || first == QNFWA1204E) && listing->count > 0) result = 0;
    }
    if (result != 0 && result != QNFWA1205E) tarv_dirlist_free(listing);
    *status = result;
}
