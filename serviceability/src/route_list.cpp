// Route lists: the routing-string grammar, building and closing lists, and
// walking a list for one record.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "bas_msgs.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

// Pairs a kind word of a routing string with its kKind value. build_route compares the words
// exactly, and a word missing from the table is taken as the name of a loaded route.
struct KindName {
    const char* text;
    int kind;
};

constexpr KindName kKinds[] = {
    {"FILE", kKindFile},          {"TEXTFILE", kKindFile},       {"DISCARD", kKindDiscard},
    {"STDOUT", kKindStdout},      {"STDERR", kKindStderr},       {"GOESTO", kKindGoesto},
    {"UTF8FILE", kKindUtf8File},  {"XMLFILE", kKindXmlFile},     {"XMLSTDOUT", kKindXmlStdout},
    {"XMLSTDERR", kKindXmlStderr},
};

// These are the kinds for which build_route acquires a FileRecord and write_route goes through
// prepare_file_route.
bool is_file_kind(int kind) {
    return kind == kKindFile || kind == kKindUtf8File || kind == kKindXmlFile;
}

bool parse_decimal(const std::string& text, unsigned long& value) {
    // The cap of 18 digits keeps the number within a 64-bit unsigned long, so strtoul cannot
    // overflow. Signs and blanks are refused too, and value stays untouched on failure.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = strtoul(text.c_str(), nullptr, 10);
    return true;
}

// Reads octal permission bits: "640" goes 6, 52, 416, which is 0640. Empty or non-octal text and
// anything above 0777 give 0, and a mode of 0 makes open_stream leave the file's permissions
// alone.
mode_t parse_mode(const std::string& text) {
    if (text.empty()) return 0;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return 0;
        value = value * 8 + static_cast<unsigned long>(c - '0');
        // Testing after each digit also keeps a very long string from overflowing value.
        if (value >= 01000) return 0;
    }
    return static_cast<mode_t>(value);
}

// Empty parts are kept, so "a::b" gives "a", "" and "b", and even an empty text gives one part.
// build_route relies on that when it takes fields[0] unchecked.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

// Builds one route from "KIND[.GEN.LIMIT]:TARGET[:MODE[:OWNER[:GROUP]]]".
// Returns false when the text is malformed; *status may also be set for a
// route that was built but could not be used.
bool build_route(const std::string& text, int fallback, RouteList& list, unsigned long* status) {
    // For "FILE.5.100:/tmp/a:640" the kind text is "FILE.5.100" and the fields are "/tmp/a" and
    // "640"; the dot handling below then leaves "FILE" with generations 5 and limit 100.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string kind_text = text.substr(0, colon);
    std::vector<std::string> fields = split(text.substr(colon + 1), ':');
    const std::string& target = fields[0];
    bool has_generations = false;
    unsigned long generations = 0, limit = 0;
    size_t dot = kind_text.find('.');
    // Both numbers must be there once a dot is: "FILE.5:/tmp/a" is malformed. The check applies to
    // every kind, though only file kinds use the numbers.
    if (dot != std::string::npos) {
        std::string numbers = kind_text.substr(dot + 1);
        kind_text.resize(dot);
        size_t dot2 = numbers.find('.');
        if (dot2 == std::string::npos || !parse_decimal(numbers.substr(0, dot2), generations) ||
            !parse_decimal(numbers.substr(dot2 + 1), limit))
            return false;
        has_generations = true;
    }
    auto route = std::unique_ptr<Route>(new (std::nothrow) Route);
    if (!route) {
        *status = kv_s_svc_nomem;
        return false;
    }
    route->fallback = fallback;
    // Stays kKindLoaded unless the table knows the word.
    int kind = kKindLoaded;
    for (const KindName& k : kKinds)
        if (kind_text == k.text) kind = k.kind;

    if (is_file_kind(kind)) {
        mode_t mode = fields.size() > 1 ? parse_mode(fields[1]) : 0;
        std::string owner = fields.size() > 2 ? fields[2] : "";
        std::string group = fields.size() > 3 ? fields[3] : "";
        unsigned long st = 0;
        // The count is capped while still unsigned long, so that a huge value cannot turn negative
        // in the cast to int.
        route->file = acquire_file(target, static_cast<int>(std::min(generations, 99UL)), limit,
                                   mode, owner, group, has_generations, &st);
        // A file that cannot be had does not make the text malformed: the route joins the list
        // with its fallback kind, and *status keeps the first error met.
        if (route->file == nullptr) {
            route->kind = fallback;
            if (*status == 0) *status = st;
        } else {
            route->kind = kind;
        }
    } else if (kind == kKindGoesto) {
        route->kind = kKindGoesto;
        route->goesto = target;
    } else if (kind == kKindLoaded) {
        // The fallback kind holds until open_loaded_route succeeds and sets kKindLoaded. If the
        // name is not registered yet, kv_svc_add_route finds the route later by route_name.
        route->kind = fallback;
        route->route_name = kind_text;
        route->route_args = target;
        unsigned long st = open_loaded_route(*route);
        if (st != 0 && *status == 0) *status = st;
    } else {
        route->kind = kind;
    }
    list.push_back(std::move(route));
    return true;
}

// Builds the whole record in one string and writes it with one call. A brief record has no prolog,
// and when body_text fails the line still ends with its newline.
void write_text_route(FILE* stream, Emission& e, bool utf8, char separator) {
    std::string out;
    bool brief = (e.rec.attributes & svc_c_action_brief) != 0 || (e.is_debug() && brief_debug());
    if (!brief) out = text_prolog(e, separator);
    std::string body;
    if (body_text(e, utf8, body)) out += body;
    out += '\n';
    write_locked_stream(stream, out);
}

void write_xml_route(FILE* stream, Emission& e) {
    // The flag is set only around this write, because the same Emission goes on to the other
    // routes of the list, which may be text.
    e.rec.xml = 1;
    write_locked_stream(stream, xml_record(e));
    e.rec.xml = 0;
}

void write_route(Route& route, Emission& e) {
    switch (route.kind) {
        case kKindFile:
        case kKindUtf8File:
        case kKindXmlFile:
            // On failure prepare_file_route has already changed route.kind, so the second call
            // takes the fallback branch. The change lasts: later records go straight to the
            // fallback.
            if (!prepare_file_route(route)) {  // now its fallback kind
                write_route(route, e);
                return;
            }
            if (route.kind == kKindXmlFile)
                write_xml_route(route.file->stream, e);
            else
                write_text_route(route.file->stream, e, route.kind == kKindUtf8File, ' ');
            return;
        case kKindStdout: write_text_route(stdout, e, false, '\n'); break;
        case kKindStderr: write_text_route(stderr, e, false, '\n'); break;
        case kKindXmlStdout: write_xml_route(stdout, e); break;
        case kKindXmlStderr: write_xml_route(stderr, e); break;
        case kKindLoaded: print_loaded_route(route, e); return;
        default: return;
    }
    // Reached only by the four kinds that write to stdout or stderr, as their output may have
    // filled the file behind those streams.
    roll_output_if_full_locked();
}

}  // namespace

// Appends one route for each part between semicolons. Null or empty routes add nothing and return
// 0. A malformed part ends the build, but the routes before it stay in the list; an error recorded
// earlier is returned in preference to kv_s_svc_bad_routing.
unsigned long build_list(RouteList& list, const char* routes, int fallback) {
    register_fork_handlers();
    unsigned long status = 0;
    for (const std::string& text : split(routes != nullptr ? routes : "", ';')) {
        if (text.empty()) continue;  // a run of ";" counts as one
        if (!build_route(text, fallback, list, &status)) {
            return status != 0 ? status : kv_s_svc_bad_routing;
        }
    }
    return status;
}

// Files and loaded routes are counted by reference, so each route must give up its own before
// clear() destroys it; the last release closes the file.
void close_list(RouteList& list) {
    for (auto& route : list) {
        if (route->file != nullptr) release_file(route->file);
        if (route->loaded != nullptr) close_loaded_route(*route);
    }
    list.clear();
}

// A GOESTO that leads back to a list already walked for this record ends the
// walk; following it would write the record forever under the mutex.
void walk_list(RouteList& start, Emission& e) {
    // The starting list counts as visited, so a GOESTO naming its own list ends the walk at once.
    std::vector<const RouteList*> visited{&start};
    RouteList* list = &start;
    for (size_t i = 0; i < list->size(); ++i) {
        Route& route = *(*list)[i];
        if (route.kind != kKindGoesto) {
            write_route(route, e);
            continue;
        }
        RouteList* next = nullptr;
        // Severity names are tried before handle names, so a handle with the same name as a
        // severity cannot be reached by GOESTO. Either target is filled on first use.
        int sev = severity_by_exact_name(route.goesto.c_str());
        if (sev >= 0) {
            next = &severity_list(sev);
            if (next->empty()) fill_severity_locked(sev);
        } else if (kv_svc_handle_t handle = find_handle_locked(route.goesto.c_str())) {
            if (!handle->filled) fill_handle_locked(handle);
            next = &handle->debug_routes;
        }
        if (next == nullptr || next->empty() ||
            std::find(visited.begin(), visited.end(), next) != visited.end())
            return;
        visited.push_back(next);
        list = next;
        // The loop's ++i wraps this to 0, so the walk goes on with the first route of the new
        // list. Routes after the GOESTO in the old list are not written.
        i = static_cast<size_t>(-1);
    }
}

}  // namespace kvsvc
