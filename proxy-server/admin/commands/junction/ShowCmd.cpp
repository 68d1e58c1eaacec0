// "show" and "virtualhost show": the junction's text display, and its
// stored document with the live server figures under "xml_data".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ServerCmds.h"
#include "admin/KVWCommandParser.h"
#include "admin/cmd_output.h"
#include "junctions/jct_interface.h"
#include "junctions/kvKXjuncent.h"
#include "wwm_msgs.h"

namespace jctcmd {

namespace {

constexpr const char* kXmlDataAttribute = "xml_data";
constexpr const char* kJunctionEndTag = "</JUNCTION>";

// Empties the text of every element of that name: the document holds the
// back-end passwords encoded, and listing a junction must not hand them
// out.
void blankElement(std::string& document, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    size_t at = 0;
    while ((at = document.find(open, at)) != std::string::npos) {
        const size_t start = at + open.size();
        const size_t end = document.find(close, start);
        if (end == std::string::npos) return;
        document.erase(start, end - start);
        at = start + close.size();
    }
}

bool readWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

std::string show_document(const std::string& file, const tarv_jct_s_t* definition, const char* locale) {
    std::string document = file;
    if (hasServers(definition->type)) {
        std::string figures;
        char line[512];
        for (int i = 0; i < definition->ext.server_count; ++i) {
            const tarv_jct_server_s_t& s = definition->ext.servers[i];
            std::snprintf(line, sizeof line, "\t<%s>%s</%s>\n", "STATUS",
                          admin_message_text(locale, server_state_text(s.server_state)).c_str(), "STATUS");
            figures += line;
            std::snprintf(line, sizeof line, "\t<%s>%d</%s>\n", "TOTREQ", static_cast<int>(s.total_requests), "TOTREQ");
            figures += line;
        }
        const size_t end = document.find(kJunctionEndTag);
        if (end == std::string::npos) document += figures;
        else document.insert(end, figures);
    }
    blankElement(document, kvKXjuncent::mutualAuthnBAUPTag);
    blankElement(document, kvKXjuncent::ruvoKeyfilePasswdTag);
    return document;
}

unsigned long ShowCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                       azn_attrlist_h_t* outdata) {
    const bool vh = vhost();
    const unsigned long heading = pick(vh, QNFWM1346E, QNFWM2081E);
    std::string point;
    if (const unsigned long st = get_mount_point(arguments_, vh, locale, buffer, &point); st != 0) return st;
    tarv_jct_s_t definition;
    jct_init(&definition);
    unsigned long status = 0;
    jct_fetch(point.c_str(), tableKind(vh), &definition, &status);
    char* fileName = nullptr;
    if (status == 0) jct_get_file_name(point.c_str(), tableKind(vh), &fileName, &status);
    std::string file;
    if (status == 0 && (fileName == nullptr || !readWhole(fileName, &file))) status = heading;
    std::free(fileName);
    if (status != 0) {
        display_cmd_failure(heading, status, locale, buffer);
        jct_destroy(&definition);
        return status;
    }
    const std::string document = show_document(file, &definition, locale);
    if (outdata != nullptr && *outdata != 0) azn_attrlist_add_entry(*outdata, kXmlDataAttribute, document.c_str());
    status = display_junction(&definition, locale, vh, buffer);
    jct_destroy(&definition);
    return status;
}

}  // namespace jctcmd
