// The local junction's construction, conversion, resource look-up,
// protected-object names, object-space listing and the request entry that
// picks the method handler. The handlers are in LocalJunctionMethods.cpp,
// CGI programs in LocalJunctionCGI.cpp.
#include "junctions/LocalJunction.h"

#include "junctions/JunctionKinds.h"

#include <errno.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "dvweb/DVWList.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "junctions/FileContext.h"
#include "junctions/LocalResource.h"
#include "junctions/jct_status.h"
#include "junctions/remote/remote_jct_seams.h"
#include "junctions/tarv_dirlist.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "server/logging/transaction_timing.h"
#include "templates/redirect_response.h"

namespace {

// Serves a directory tree as a junction. doFindResource cuts the request path down to the part
// below the junction point, joins it to the root directory, checks where it really leads and packs
// the file, the object path and the needed permission into a LocalResource. doGetAuthznInfo and
// doHandleRequest take that LocalResource up again, one for the object name and permission, the
// other to redirect or to run the handler of the method. doListDir makes the same two path checks
// in the same order: filePathOf first, then staysBelowRoot.
constexpr unsigned long kOsForbidden = QNFYT0178E;
constexpr unsigned long kMovedPermanently = QNFWA1056E;
constexpr unsigned long kMovedTemporarily = QNFWA1057E;
constexpr unsigned long kMethodUnknown = QNFWA1058E;
constexpr unsigned long kNotImplemented = QNFWA1072E;

// Compares without regard to case, so "get" is handled as GET.
bool isMethod(const HTTPRequest* request, const char* name) {
    return strcasecmp(request->method.getChars(), name) == 0;
}

// The real location of a path, symbolic links followed; for a path that
// does not exist (yet), the real location of its nearest existing ancestor
// with the missing rest appended. False when it cannot be found out.
bool realLocation(const std::string& path, std::string* out) {
    // With only /srv/a existing, /srv/a/new/x fails twice: the probe shrinks to /srv/a/new and
    // then to /srv/a, while the rest grows from "x" to "new/x". The result is the real location of
    // /srv/a with /new/x behind it.
    std::string probe = path;
    std::string rest;
    for (;;) {
        char* real = realpath(probe.c_str(), nullptr);
        if (real != nullptr) {
            *out = real;
            free(real);
            if (!rest.empty()) {
                // The check avoids a double slash when the existing ancestor is "/" itself.
                if (out->empty() || out->back() != '/') out->push_back('/');
                out->append(rest);
            }
            return true;
        }
        // Other errors, such as a directory that may not be searched or a loop of links, leave the
        // location unknown, and the callers treat that as outside the root.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // A link whose target is missing: whatever is made through it
        // would land where the link points.
        struct stat entry {};
        if (lstat(probe.c_str(), &entry) == 0) return false;
        const size_t slash = probe.find_last_of('/');
        // Ends the loop for a relative path with no slash left and for "/" itself, which has no
        // parent to try.
        if (slash == std::string::npos || probe.size() <= 1) return false;
        const std::string last = probe.substr(slash + 1);
        // Missing components cannot be links, but ".." could still climb
        // once the rest is created; the caller refuses such paths before.
        rest = rest.empty() ? last : last + "/" + rest;
        // The parent of "/new" is "/", not the empty string that cutting at position 0 would give.
        probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
    }
}

// Compares whole segments, so "/a/../b" is caught while "/a..b" and "/..." pass. The loop runs up
// to and including the end of the path, which covers a last segment with no slash behind it.
bool hasParentSegment(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// A null directory becomes an empty root, and filePathOf refuses each path while the root is
// empty.
LocalJunction::LocalJunction(const char* point, const char* rootDirectory)
    : Junction(point), rootDirectory_(rootDirectory != nullptr ? rootDirectory : "") {
    Junction::buildFrom();
}

unsigned long LocalJunction::buildFrom(const tarv_jct_s_t* record) {
    // Set before the base class builds, so the flags are in place during that call and for the
    // isVirtualHost check below.
    flags_ = record->local.flags;
    unsigned long st = Junction::buildFrom(record);
    if (st != 0) return st;
    // Only a missing directory fails here. An empty one is accepted and then serves nothing.
    if (record->local.local_dir == nullptr) return QNFWA1216E;
    rootDirectory_ = record->local.local_dir;
    if (record->local.virtual_host != nullptr) {
        virtualHost_ = record->local.virtual_host;
        // The host name is kept even without the virtual-host flag, so doConvert can write it
        // back, but it is processed only for a real virtual host.
        if (isVirtualHost()) processVirtualHostname(virtualHost_.c_str());
    }
    return 0;
}

unsigned long LocalJunction::doConvert(tarv_jct_s_t* record) {
    record->type = JCT_TYPE_LOCAL;
    // The strings are copies, so the record can be freed independently of the junction.
    record->local.local_dir = strdup(rootDirectory_.c_str());
    record->local.flags = flags_;
    if (!virtualHost_.empty()) record->local.virtual_host = strdup(virtualHost_.c_str());
    return 0;
}

bool LocalJunction::filePathOf(const std::string& residual, std::string* path) const {
    // The request layer already folds "." and ".." segments, but a decoded
    // path may still carry them (an encoded slash between dots), and a NUL
    // would cut the path short in the file system.
    // A junction without a directory (not built yet) serves nothing: an
    // empty root must not turn request paths into absolute ones.
    if (rootDirectory_.empty()) return false;
    if (residual.find('\0') != std::string::npos || hasParentSegment(residual)) return false;
    std::string below = residual;
    // An empty residual becomes "/" and "page" becomes "/page", so the joining below can rely on a
    // leading slash.
    if (below.empty() || below[0] != '/') below.insert(0, "/");
    // The root "/" is handled apart because appending "/page" to it would give "//page".
    if (rootDirectory_ == "/") {
        *path = below;
    } else {
        *path = rootDirectory_;
        while (path->size() > 1 && path->back() == '/') path->pop_back();
        // Root "/srv/vh/" with "/cart" gives "/srv/vh/cart". With "/" it gives "/srv/vh", without
        // a closing slash.
        if (below != "/") path->append(below);
    }
    return true;
}

bool LocalJunction::staysBelowRoot(const std::string& path) const {
    std::string root;
    // The root is resolved as well, since it may be a symbolic link itself; comparing a resolved
    // path with an unresolved root would refuse its own files. If it cannot be resolved, the text
    // as configured is used.
    if (!realLocation(rootDirectory_, &root)) root = rootDirectory_;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) return false;
    std::string real;
    if (!realLocation(path, &real)) return false;
    if (root == "/") return true;
    // The character after the root must be a slash. Below /srv/app the path /srv/app/x is
    // accepted, while /srv/application shares the prefix and is refused.
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

unsigned long LocalJunction::doFindResource(HTTPRequest* request, ResourceInfo** info) {
    *info = nullptr;
    if (request == nullptr) return QNFWA1216E;
    std::string residual;
    unsigned long st = buildResidual(request->url.decodedPath().c_str(), &residual);
    if (st != 0) return st;
    std::string path;
    if (!filePathOf(residual, &path)) return JCT_ACCESS_DENIED;
    FileContext file(path.c_str());

    // OPTIONS for the server as a whole never touches the file system.
    const bool serverOptions = isMethod(request, "OPTIONS") && file.name.str() == "*";
    if (!serverOptions) {
        // The text of the path was checked by filePathOf; this check follows the links on disk,
        // which the text cannot show.
        if (!staysBelowRoot(path)) return JCT_ACCESS_DENIED;
        // A file that is merely missing is no error here and goes on with exists unset, so a PUT
        // can name a new file.
        if (file.statError) return kOsForbidden;
    }

    std::string objectPath = request->url.decodedPath();
    // Read permission stands for what the branches below leave alone, such as OPTIONS, TRACE, a
    // missing file or a POST to a directory.
    uint32_t permission = LOCAL_PERM_READ;
    uint8_t redirect = 0;
    const bool getOrHead = isMethod(request, "GET") || isMethod(request, "HEAD");
    if (getOrHead && file.isDirectory()) {
        // A directory asked for as /docs gets the object path /docs/, so permission is asked for
        // the same object before and after the redirect.
        if (objectPath.empty() || objectPath.back() != '/') {
            objectPath.push_back('/');
            redirect = 1;
        }
        const char* indexName = kxcfg.content_directory_index;
        if (indexName != nullptr && *indexName != '\0') {
            FileContext index(file, indexName);
            if (index.statError) return kOsForbidden;
            if (index.exists && !index.isDirectory()) {
                // The index file needs its own check: the directory may lie below the root while
                // the index is a link that leads out of it.
                if (!staysBelowRoot(index.path.str())) return JCT_ACCESS_DENIED;
                // File and object path move on together, so for /docs/ with an index the
                // permission concerns the index file and not the directory.
                file = index;
                objectPath += indexName;
            }
        }
        // Still a directory means that no index file was found, so the answer would be a listing.
        if (file.isDirectory()) {
            permission = LOCAL_PERM_LIST;
        } else if (file.executable) {
            permission = LOCAL_PERM_EXECUTE;
        }
    } else if (getOrHead || isMethod(request, "POST")) {
        // GET and HEAD on a directory were dealt with above. An existing executable would be run
        // rather than sent, so it needs execute permission.
        if (file.exists && file.executable && !file.isDirectory()) permission = LOCAL_PERM_EXECUTE;
    } else if (isMethod(request, "PUT")) {
        permission = LOCAL_PERM_MODIFY;
    } else if (isMethod(request, "DELETE")) {
        permission = LOCAL_PERM_DELETE;
    }
    *info = new LocalResource(objectPath, file, permission, redirect);
    return 0;
}

unsigned long LocalJunction::doGetAuthznInfo(ResourceInfo* info, HTTPRequest*,
                                             std::string* objectName, uint32_t* flags) {
    // Also catches null and a resource made by another kind of junction.
    auto* resource = dynamic_cast<LocalResource*>(info);
    if (resource == nullptr) return QNFWA1216E;
    // On a virtual host /cart becomes the object-space name followed by /cart, for example
    // /@shop/cart. This keeps equal paths on different hosts apart.
    if (isVirtualHost()) {
        *objectName = objectSpaceName() + resource->objectPath();
    } else {
        *objectName = resource->objectPath();
    }
    *flags = resource->permission();
    return 0;
}

unsigned long LocalJunction::doFindDir(const char* path, std::string* out) {
    *out = path != nullptr ? path : "";
    return 0;
}

unsigned long LocalJunction::doListDir(const char* path, tarv_dirlist_s_t* listing) {
    // A junction without a directory leaves the listing to the base class, where filePathOf would
    // have refused it.
    if (rootDirectory_.empty()) return Junction::doListDir(path, listing);
    std::string full;
    if (!filePathOf(path != nullptr ? path : "/", &full)) return kOsForbidden;
    if (!staysBelowRoot(full)) return kOsForbidden;
    FileContext directory(full.c_str());
    if (directory.statError) return kOsForbidden;
    if (!directory.exists) return QNFWA1202E;
    if (!directory.isDirectory()) return QNFWA1204E;
    DVWList<ZUTF8String_7_0_0> children(true);
    const unsigned long st = directory.listChildren(&children);
    if (st != 0) return st;
    for (auto* node = children.first(); node != nullptr; node = node->next) {
        const char* name = node->element->getChars();
        FileContext child(directory, name);
        // The result goes into a separate pointer, because a failed realloc leaves the old array
        // valid and the listing must still own it.
        auto* grown = static_cast<tarv_dirlist_entry_s_t*>(
            realloc(listing->entries, sizeof(tarv_dirlist_entry_s_t) * (listing->count + 1)));
        if (grown == nullptr) return QNFWA0150E;
        listing->entries = grown;
        // The name is copied because the list of children goes away when the method returns.
        grown[listing->count].name = strdup(name);
        grown[listing->count].kind =
            child.isDirectory() ? TARV_DIRLIST_DIRECTORY : TARV_DIRLIST_FILE;
        // Counted once the entry is filled in, so a return halfway leaves a listing whose entries
        // can be read and freed.
        ++listing->count;
    }
    return 0;
}

unsigned long LocalJunction::doHandleRequest(h_s_t* h, ResourceInfo* info,
                                             tarv_client_ident_s_t* client, HTTPRequest* request,
                                             HTTPResponse* response) {
    auto* resource = dynamic_cast<LocalResource*>(info);
    if (resource == nullptr || request == nullptr || response == nullptr) return QNFWA1216E;
    set_timing_point(6);
    // Tested before the cookie jar or a handler is touched. Without a list no method is disabled.
    if (kx_disabled_local_methods != nullptr &&
        kx_disabled_local_methods->find(ZUTF8ConstString_7_0_0(request->method.getChars())) !=
            nullptr) {
        return kNotImplemented;
    }

    const bool https = client != nullptr && client->kind == TARV_CLIENT_SSL;
    void* jar = h != nullptr ? h->cookie_jar : nullptr;
    if (jar != nullptr) {
        std::string residual;
        buildResidual(request->url.origPath().c_str(), &residual);
        // Has to come before the handler, since runCGI copies the request's cookies into the
        // program's environment.
        const unsigned long st = cookie_jar_prepare_request(
            jar, request, virtualHost_.c_str(), residual.c_str(), point_.c_str(), https,
            config().item(JunctionConfig::ALLOW_BACKEND_DOMAIN_COOKIES) != 0,
            config().item(JunctionConfig::VALIDATE_BACKEND_DOMAIN_COOKIES) != 0);
        if (st != 0) return st;
    }

    if (response->jctStats != nullptr) kx_stats_jct_time_start(response->jctStats, &response->jctTimer);

    if (resource->redirect() != 0) {
        std::string location;
        // With the setting on, /docs?x=1 is sent to /docs/?x=1, the slash going in front of the
        // query.
        if (kxcfg.server_slash_before_query_on_redirect != 0 && request->url.hasEncodedQuery() &&
            !request->url.origQuery().empty()) {
            location = request->url.origPath() + "/?" + request->url.origQuery();
        } else {
            location = request->url.rawUrl() + "/";
        }
        const unsigned long code =
            kxcfg.server_use_302_for_redirects != 0 ? kMovedTemporarily : kMovedPermanently;
        // A redirect leaves here, so the cookie processing and standard headers at the end of this
        // method are not applied to it.
        return buildRedirectResponse(h, https ? 1 : 0, code, location.c_str(), request, response);
    }

    // Clears what an earlier step may have set, so the handler starts from an empty status.
    response->statusCode = 0;
    response->reasonPhrase = "";
    unsigned long st = 0;
    if (isMethod(request, "GET")) {
        st = doGetMethod(h, resource, client, request, response);
    } else if (isMethod(request, "POST")) {
        st = doPostMethod(h, resource, client, request, response);
    } else if (isMethod(request, "PUT")) {
        st = doPutMethod(h, resource, client, request, response);
    } else if (isMethod(request, "DELETE")) {
        st = doDeleteMethod(h, resource, client, request, response);
    } else if (isMethod(request, "HEAD")) {
        st = doHeadMethod(h, resource, client, request, response);
    } else if (isMethod(request, "TRACE")) {
        st = doTraceMethod(h, resource, client, request, response);
    } else if (isMethod(request, "OPTIONS")) {
        st = doOptionsMethod(h, resource, client, request, response);
    } else {
        st = kMethodUnknown;
    }
    // A failed handler skips the cookies, the standard headers and the last timing point.
    if (st != 0) return st;
    if (jar != nullptr)
        cookie_jar_process_response(jar, &cookieJarManager(), response, point_.c_str());
    st = addStandardHeaders(response);
    set_timing_point(7);
    return st;
}

namespace {
// The local kind also serves the regular table's root "/" from the
// document root, unless local junctions are switched off.
Junction* newRootJunction() {
    // Without a document root the root junction still exists but refuses all paths, as its
    // directory is empty.
    return new LocalJunction("/", kxcfg.content_doc_root != nullptr ? kxcfg.content_doc_root : "");
}

// Built with the program's static objects, so the kind registers itself without a call from here
// or from other code.
const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_LOCAL,
                                                         [] () -> JunctionFactory* { return new LocalJunctionFactory(); },
                                                         nullptr, nullptr, newRootJunction}};
}  // namespace
