// The local junction's method handlers: files and listings for GET and
// HEAD, CGI programs for POST, PUT and DELETE on files, TRACE and OPTIONS.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "dvweb/BufferStream.h"
#include "dvweb/DVWList.h"
#include "dvweb/FileReplaceStream.h"
#include "http/http_date.h"
#include "http/http_header_set_iterator.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "junctions/FileContext.h"
#include "junctions/LocalJunction.h"
#include "junctions/LocalResource.h"
#include "junctions/jct_status.h"
#include "kv/kv_svc.h"
#include "local_jct_internal.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "webcore/webmsg.h"

namespace {

// Carries out HTTP methods on a FileContext, the record of one file or directory in the local
// tree, and fills an HTTPResponse. GET and HEAD share a path that picks a CGI run, a 304, a
// directory listing or the file itself. The writing methods change the disk first and build their
// answer page afterwards. A non-zero return is an error code for the caller, while 0 means the
// response has its status line set, even when that status is 304 or 500.
constexpr unsigned long kOsForbidden = QNFYT0178E;
constexpr unsigned long kNotFound = QNFWA1064E;
constexpr unsigned long kBadRequest = QNFWA1060E;
constexpr unsigned long kNotAllowed = QNFWA1065E;
constexpr unsigned long kNotImplemented = QNFWA1072E;

// A set conversionFailed ends the test before localPath is used. access() judges by the real user
// ID of the process, not the effective one.
bool readable(const FileContext& file) {
    return !file.conversionFailed && access(file.localPath.c_str(), R_OK) == 0;
}

// Touches the status line only, so headers and body are set separately by each caller.
void setStatus(HTTPResponse* response, uint32_t code, const char* reason) {
    response->statusCode = code;
    response->reasonPhrase = reason;
}

// The size column of a listing: bytes up to 1024, then whole kilobytes.
std::string sizeText(uint64_t size) {
    // The division drops the remainder: 1024 gives "1024", 1025 and 2047 both give "1KB", and 2048
    // gives "2KB".
    if (size <= 1024) return std::to_string(size);
    return std::to_string(size / 1024) + "KB";
}

// Icon settings and find_icon results pass through here because building a std::string from a null
// pointer is undefined behaviour.
const char* textOf(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

unsigned long LocalJunction::doGetMethod(h_s_t* h, LocalResource* resource,
                                         tarv_client_ident_s_t* client, HTTPRequest* request,
                                         HTTPResponse* response) {
    return getOrHead(true, h, resource, client, request, response);
}

// Takes the same path as GET, so the headers of a static file or listing match those a GET would
// send, including the real content length.
unsigned long LocalJunction::doHeadMethod(h_s_t* h, LocalResource* resource,
                                          tarv_client_ident_s_t* client, HTTPRequest* request,
                                          HTTPResponse* response) {
    return getOrHead(false, h, resource, client, request, response);
}

unsigned long LocalJunction::getOrHead(bool withBody, h_s_t* h, LocalResource* resource,
                                       tarv_client_ident_s_t* client, HTTPRequest* request,
                                       HTTPResponse* response) {
    FileContext& file = resource->file();
    // The order decides the answer: a failed stat is reported as forbidden before the exists flag
    // is consulted, so it does not show up as "not found".
    if (file.statError) return kOsForbidden;
    if (!file.exists) return kNotFound;
    if (!readable(file)) return kOsForbidden;
    // Programs branch off before the date check below, so their output is never replaced by a 304
    // based on the script file's own modification time.
    if (file.executable && !file.isDirectory()) {
        return runCGI(withBody, h, file, client, request, response);
    }

    const char* since = request->headers.get("if-modified-since");
    // For a client with a non-zero isMSIE(), the condition is ignored when the URL has an encoded
    // query, and the full answer is sent.
    if (since != nullptr && (resource->isMSIE() == 0 || !request->url.hasEncodedQuery())) {
        std::string value = since;
        // Some clients append parameters to the date, as in "<date>; length=1234". Everything from
        // the first semicolon is cut so that the parser sees the date alone.
        const size_t semicolon = value.find(';');
        if (semicolon != std::string::npos) value.erase(semicolon);
        int64_t when = -1;
        if (!parse_http_date(value.c_str(), nullptr, &when)) return QNFWA1089E;
        // An equal time counts as unchanged: with an mtime of 1000, a header time of 1000 or later
        // gives 304, and 999 gives the full answer. Directories pass through here too, judged by
        // their own mtime.
        if (static_cast<int64_t>(file.attributes.st_mtime) <= when) {
            setStatus(response, 304, "Not Modified");
            response->clearMessageBody();
            // The explicit zero length is sent unless the setting asks for a 304 without entity
            // headers.
            if (kxcfg.server_not_modified_no_entity_headers == 0) {
                response->headers.put("content-length", "0");
            }
            return 0;
        }
    }

    if (file.isDirectory()) return listingPage(withBody, file, request, response);

    setStatus(response, 200, "OK");
    std::string type;
    std::string encoding;
    local_jct::contentInfo(file, &type, &encoding);
    // An empty string from contentInfo means there is no value, so the header is left out rather
    // than sent empty.
    if (!type.empty()) response->headers.put("content-type", type.c_str());
    if (!encoding.empty()) response->headers.put("content-encoding", encoding.c_str());
    // The size comes from the stat data already held in the FileContext, which lets HEAD report it
    // without opening the file.
    response->headers.put("content-length", static_cast<uint64_t>(file.attributes.st_size));
    char date[64];
    size_t dateLength = 0;
    // When the time cannot be formatted the result is null, and the response simply goes out
    // without a last-modified header.
    if (gen_time_str(date, sizeof date, static_cast<int64_t>(file.attributes.st_mtime),
                     &dateLength) != nullptr) {
        response->headers.put("last-modified", date);
    }
    if (!withBody) {
        response->clearMessageBody();
        return 0;
    }
    InByteStream* in = nullptr;
    const unsigned long st = file.openFile(&in);
    if (st != 0) return st;
    response->setMessageBody(in, true);
    return 0;
}

// Builds the whole page in memory before touching the response. That gives an exact content length
// for HEAD as well as GET, and a failed directory read returns its error with the response
// unchanged.
unsigned long LocalJunction::listingPage(bool withBody, const FileContext& directory,
                                         HTTPRequest* request, HTTPResponse* response) {
    DVWList<ZUTF8String_7_0_0> children(true);
    unsigned long st = directory.listChildren(&children);
    if (st != 0) return st;

    // The path comes from the client and lands in HTML text, so it is escaped once here for both
    // places that use it: "/a<b" becomes "/a&lt;b".
    const std::string p = local_jct::htmlEscape(request->url.decodedPath());
    std::string page = "<HTML><HEAD><TITLE>Index of " + p +
                       "</TITLE></HEAD>\r\n<BODY><H2>Index of directory " + p +
                       "</H2>\r\n<TABLE CELLPADDING=5><TR>    <TD COLSPAN=2><B>File</B></TD>    "
                       "<TD><B>Size</B></TD>    <TD><B>Type</TD></B></TR>\r\n";
    page += "<TR><TD><A HREF=\"..\"><IMG BORDER=0 SRC=\"" +
            local_jct::htmlEscape(textOf(kxcfg.icons_backicon)) +
            "\"></A></TD><TD><A HREF=\"..\">Up one level</A></TD><TD>-</TD><TD>Directory</TD></TR>"
            "\r\n";
    for (auto* node = children.first(); node != nullptr; node = node->next) {
        const std::string name = node->element->str();
        FileContext child(directory, name.c_str());
        // Each name is looked up again after the directory was read, so an entry that has vanished
        // in between, or cannot be found, gets no row.
        if (!child.exists) continue;
        const bool isDir = child.isDirectory();
        // The trailing slash makes relative links on the child's own listing, ".." included,
        // resolve against that child directory instead of its parent.
        const std::string href = local_jct::htmlEscape(isDir ? name + "/" : name);
        const char* icon = isDir ? kxcfg.icons_diricon : find_icon(name.c_str());
        page += "<TR><TD><A HREF=\"" + href + "\"><IMG BORDER=0 SRC=\"" +
                local_jct::htmlEscape(textOf(icon)) + "\"></A></TD><TD><A HREF=\"" + href + "\">" +
                local_jct::htmlEscape(name) + "</A></TD>";
        if (isDir) {
            page += "<TD>-</TD><TD>Directory</TD></TR>\r\n";
        } else {
            std::string type;
            std::string encoding;
            local_jct::contentInfo(child, &type, &encoding);
            page += "<TD>" + sizeText(static_cast<uint64_t>(child.attributes.st_size)) +
                    "</TD><TD>" + local_jct::htmlEscape(type) + "</TD></TR>\r\n";
        }
    }
    page += "</TABLE></BODY></HTML>";

    setStatus(response, 200, "OK");
    response->headers.put("content-type", "text/html");
    // Must follow the last addition to the page, since this is its byte count.
    response->headers.put("content-length", static_cast<uint64_t>(page.size()));
    if (!withBody) {
        response->clearMessageBody();
        return 0;
    }
    auto* stream = new BufferStream();
    // Until setMessageBody takes the stream, this function has to delete it on failure. After that
    // call it must not touch the stream again.
    st = stream->doWrite(page.data(), page.size());
    if (st != 0) {
        delete stream;
        return st;
    }
    response->setMessageBody(stream, true);
    return 0;
}

// Only an executable file accepts POST. Directories and plain files pass the same checks as in GET
// and then end in kNotAllowed, which agrees with the allow header from doOptionsMethod.
unsigned long LocalJunction::doPostMethod(h_s_t* h, LocalResource* resource,
                                          tarv_client_ident_s_t* client, HTTPRequest* request,
                                          HTTPResponse* response) {
    FileContext& file = resource->file();
    if (file.statError) return kOsForbidden;
    if (!file.exists) return kNotFound;
    if (!readable(file)) return kOsForbidden;
    if (file.executable && !file.isDirectory()) {
        return runCGI(true, h, file, client, request, response);
    }
    return kNotAllowed;
}

// Works in a fixed order: refuse unsupported headers, clear or create the place on disk, write and
// commit the body, then build the answer. A refused header therefore leaves the disk untouched.
unsigned long LocalJunction::doPutMethod(h_s_t* h, LocalResource* resource,
                                         tarv_client_ident_s_t*, HTTPRequest* request,
                                         HTTPResponse* response) {
    // A content coding or range the proxy would not apply to the file.
    HTTPHeaderSetIterator it(request->headers);
    while (it.moveNext()) {
        const std::string& name = it.getHeaderName()->str();
        // The first eight characters are compared, so "content-encoding" and "content-range" are
        // refused while type and length pass. The comparison is case-sensitive and relies on
        // header names being held in lower case.
        if (name.compare(0, 8, "content-") == 0 && name != "content-type" &&
            name != "content-length") {
            return kNotImplemented;
        }
    }

    FileContext& file = resource->file();
    // Noted before the disk changes, because it later chooses between 200 and 201. A directory
    // that gave way to the file counts as existing, so that case answers 200.
    const bool existed = file.exists;
    // An empty directory gives way to the file; a file is replaced only once
    // the whole body has arrived and is on disk, so a cut or failed upload
    // leaves the old file as it was and never a partial one.
    unsigned long st = 0;
    if (existed && file.isDirectory()) st = file.deleteFile();
    else if (!existed) st = file.makeParent();
    if (st != 0) return st;

    FileReplaceStream out;
    st = out.openStream(file.path.getChars());
    if (st != 0) return st;
    // A request without a body stream skips the write but still reaches the commit with nothing
    // written. If the write fails, commit is not called and the error is returned.
    if (request->body.hasStream()) st = out.doWrite(&request->body, false);
    if (st == 0) st = out.commit();
    if (st != 0) return st;

    // The new file is already committed here, so a failure to build the page changes the status to
    // 500 but does not undo the upload. The return value stays 0 because the response is complete.
    if (local_jct::answerPage(h, request, response, "putsuccess.html", false) != 0) {
        setStatus(response, 500, "Internal Server Error");
    } else if (existed) {
        setStatus(response, 200, "OK");
    } else {
        setStatus(response, 201, "Created");
    }
    return 0;
}

unsigned long LocalJunction::doDeleteMethod(h_s_t* h, LocalResource* resource,
                                            tarv_client_ident_s_t*, HTTPRequest* request,
                                            HTTPResponse* response) {
    FileContext& file = resource->file();
    if (file.statError) return kOsForbidden;
    if (!file.exists) return kNotFound;
    const char* trash = kxcfg.content_delete_trash_dir;
    unsigned long st = 0;
    // The trash directory applies to files only; directories are always deleted directly. A null
    // or empty setting turns the trash off, and the test for empty also makes the back() call
    // below valid.
    if (file.isDirectory() || trash == nullptr || *trash == '\0') {
        st = file.deleteFile();
    } else {
        std::string target = trash;
        // Adds the separator only when needed: "/var/trash" and "/var/trash/" both lead to
        // "/var/trash/a.txt" for a file.name of "a.txt".
        if (target.back() != '/') target.push_back('/');
        target += file.name.str();
        st = file.moveFile(target.c_str());
    }
    if (st != 0) return st;

    // As with PUT, the disk change stands even if the page cannot be made.
    if (local_jct::answerPage(h, request, response, "deletesuccess.html", true) != 0) {
        setStatus(response, 500, "Internal Server Error");
    } else {
        setStatus(response, 200, "OK");
    }
    return 0;
}

// Echoes the request back as the response body. The target must exist, although its content is
// never read.
unsigned long LocalJunction::doTraceMethod(h_s_t*, LocalResource* resource,
                                           tarv_client_ident_s_t*, HTTPRequest* request,
                                           HTTPResponse* response) {
    const FileContext& file = resource->file();
    if (file.statError) return kOsForbidden;
    if (!file.exists) return kNotFound;
    uint8_t known = 0;
    // A TRACE request that declares a non-zero content length is logged and refused, since the
    // echo covers only the part before the body.
    if (request->getContentLength(&known) != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1117E);
        return kBadRequest;
    }
    auto* stream = new BufferStream();
    HTTPWriter writer;
    const unsigned long st = writer.writeRequestNoBody(request, stream);
    if (st != 0) {
        delete stream;
        return st;
    }
    setStatus(response, 200, "OK");
    response->headers.put("content-type", "message/http");
    // Read after the writer has finished, so it covers the whole echoed request.
    response->headers.put("content-length", stream->dataLength());
    response->setMessageBody(stream, true);
    return 0;
}

unsigned long LocalJunction::doOptionsMethod(h_s_t*, LocalResource* resource,
                                             tarv_client_ident_s_t*, HTTPRequest* request,
                                             HTTPResponse* response) {
    // A request that announces a body by either header must also say what type it is. This is
    // checked before the target is looked at.
    if ((request->headers.get("content-length") != nullptr ||
         request->headers.get("transfer-encoding") != nullptr) &&
        request->headers.get("content-type") == nullptr) {
        return kBadRequest;
    }
    const FileContext& file = resource->file();
    // "OPTIONS *" asks about the server as a whole, so no file has to exist and the stat results
    // are ignored.
    const bool wholeServer = file.name.str() == "*";
    if (!wholeServer) {
        if (file.statError) return kOsForbidden;
        if (!file.exists) return kNotFound;
    }
    // POST is offered under the same condition that doPostMethod uses to run a program, so the two
    // must change together.
    const bool program = !wholeServer && file.executable && !file.isDirectory();
    setStatus(response, 200, "OK");
    response->headers.put("allow", program ? "HEAD, GET, PUT, POST, DELETE, TRACE, OPTIONS"
                                           : "HEAD, GET, PUT, DELETE, TRACE, OPTIONS");
    // No body; a kept-alive client must not wait for one.
    response->headers.put("content-length", "0");
    response->clearMessageBody();
    return 0;
}
