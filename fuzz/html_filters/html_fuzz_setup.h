// What the HTML fuzz targets share: the filter configuration of the shipped
// file, and a junction table with the URL map over it (built once, kept for
// the process), whose junctions answer to fixed back-end server aliases.
#ifndef FUZZ_HTML_FILTERS_HTML_FUZZ_SETUP_H
#define FUZZ_HTML_FILTERS_HTML_FUZZ_SETUP_H

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../proxy-server/http/filters/tests/html_alias_junction.h"
#include "http/filters/URLMap.h"
#include "http/filters/html_scan.h"
#include "junctions/JunctionTable.h"
#include "junctions/tarv_jct.h"
#include "server/config/kx_config.h"

namespace html_fuzz {

// Borrowed pointers to the junctions that setup() adds to its table; callers must not free them.
struct Setup {
    Junction* jct = nullptr;
    Junction* cookie = nullptr;
};

// Keeps pointers to the caller's text, not copies, so the strings must outlive the entry. The
// casts only drop const: literals passed here must not be written to. Lengths leave out the
// terminator, so "HREF" counts 4.
inline config_stanza_entry_t entry(const char* name, const char* value) {
    return {const_cast<char*>(name), const_cast<char*>(value), static_cast<uint32_t>(std::strlen(name)),
            static_cast<uint32_t>(std::strlen(value))};
}

template <size_t N>
kvlist_s_t stanza(config_stanza_entry_t (&entries)[N]) {
    // The last pointer is one past the final entry. The array itself is not copied and has to live
    // as long as the stanza.
    return kvlist_s_t{nullptr, static_cast<uint32_t>(N), entries, entries + N};
}

inline const Setup& setup() {
    static Setup s = [] {
        // These arrays are static because kxcfg still points into them after the lambda has
        // returned.
        static config_stanza_entry_t urls[] = {entry("A", "HREF"), entry("IMG", "SRC"), entry("FORM", "ACTION"),
                                               entry("PARAM", "<NAME=movie>VALUE"), entry("BASE", "HREF")};
        static config_stanza_entry_t events[] = {entry("A", "ONCLICK")};
        static config_stanza_entry_t schemes[] = {entry("scheme", "http"), entry("scheme", "ftp")};
        static config_stanza_entry_t types[] = {entry("type", "text/html"), entry("type", "text/javascript")};
        kxcfg.filter_url_stanza = stanza(urls);
        kxcfg.filter_events_stanza = stanza(events);
        kxcfg.filter_schemes_stanza = stanza(schemes);
        kxcfg.filter_content_types_stanza = stanza(types);
        kxcfg.script_filtering_support_cdata_in_scripts = 1;
        // Called once the stanzas are in kxcfg, so it runs against the full configuration.
        url_filter_setup();
        // Must be a writable array, since mkdtemp replaces the X characters in place, and static,
        // since the exit handler reads the finished name without capturing it.
        static char dir[] = "/tmp/kv_htmlfuzz.XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        std::atexit([] {
            // With an error_code a failed removal is reported there instead of thrown; an
            // exception leaving an exit handler would end the process through std::terminate.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        // Never deleted, so the junction pointers handed out in Setup stay usable for the whole
        // process. The table is opened with its root junction before the others are added.
        auto* table = new JunctionTable(dir, false);
        table->openTable(new html_test::AliasJunction("/", {"http://rootback"}, JCT_TYPE_LOCAL, 0));
        Setup made;
        auto* jct = new html_test::AliasJunction("/jct", {"http://backend", "http://backend:80", "https://backend"}, JCT_TYPE_TCP, 0);
        auto* cookie = new html_test::AliasJunction("/ck", {"http://other:81"}, JCT_TYPE_MUTUAL, 0x100 | 0x20000000);
        table->addJunction(jct);
        table->addJunction(cookie);
        new URLMap(table);
        made.jct = jct;
        made.cookie = cookie;
        return made;
    }();
    return s;
}

}  // namespace html_fuzz

#endif
