// The status codes of generated responses and their HTTP statuses, the
// reason phrases, and the file names of the error templates.
#include <cstdio>
#include <mutex>

#include "server/config/kx_config.h"
#include "templates/error_pages.h"

namespace {

struct status_row_t {
    unsigned long code;
    int http;
};

// Searched from the top; the first row of a code counts.
constexpr status_row_t kStatusMap[] = {
    {0x38cf041a, 200}, {0x38cf041b, 201}, {0x38cf041c, 202}, {0x38cf041d, 203},
    {0x38cf041e, 204}, {0x38cf041f, 300}, {0x38cf0420, 301}, {0x38cf0421, 302},
    {0x38cf0422, 303}, {0x38cf0423, 304}, {0x38cf0424, 400}, {0x38cf0425, 401},
    {0x38cf0426, 402}, {0x38cf0427, 403}, {0x38cf0428, 404}, {0x38cf0429, 405},
    {0x38cf042a, 406}, {0x38cf042b, 407}, {0x38cf042c, 408}, {0x38cf042d, 409},
    {0x38cf042e, 410}, {0x38cf042f, 500}, {0x38cf0430, 501}, {0x38cf0431, 502},
    {0x38cf0432, 503}, {0x38cf0433, 504}, {0x38cf0434, 403}, {0x38cf07aa, 500},
    {0x38cf044f, 403}, {0x38cf0442, 503}, {0x38cf0467, 413}, {0x38cf08cc, 403},
    {0x38cfc5d5, 503}, {0x38b9a41f, 200}, {0x38a0a138, 503}, {0x38b9a4b1, 503},
    {0x38b9a4b0, 503},
    // A request the client sent malformed is the client's fault, not the
    // server's: "Bad Request" (request line, content length, chunked body,
    // unreadable body, invalid URL, illegal byte sequence in the URL).
    {0x38cf043e, 400}, {0x38cf045d, 400}, {0x38cf0460, 400}, {0x38cf07b4, 400},
    {0x38cf043f, 400}, {0x38cf045b, 400},
    // A URL no junction serves: nothing is there.
    {0x38cf04b1, 404},
    // The parser's limits of a request line and of a request head.
    {0x38cf0435, 414}, {0x38cf0436, 431},
};

struct phrase_row_t {
    int http;
    const char* phrase;
};

constexpr phrase_row_t kPhrases[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

// One node per status code asked for; nodes are appended and never freed,
// so a file name handed out stays valid.
struct error_file_node_t {
    unsigned long code;
    int http;
    char fileName[24];
    char hexCode[24];
    error_file_node_t* next;
};

std::mutex* g_errorMutex = nullptr;
std::once_flag g_errorMutexMade;
error_file_node_t* g_errorFiles = nullptr;

std::mutex& error_mutex() {
    std::call_once(g_errorMutexMade, [] { g_errorMutex = new std::mutex(); });
    return *g_errorMutex;
}

}  // namespace

int map_status_to_code(unsigned long status) {
    for (const status_row_t& row : kStatusMap) {
        if (row.code == status) return row.http;
    }
    return 500;
}

unsigned long map_code_to_status(int httpStatus) {
    for (const status_row_t& row : kStatusMap) {
        if (row.http == httpStatus) return row.code;
    }
    return 0x38cf042f;
}

const char* map_status_to_message(int httpStatus) {
    if (httpStatus == 503 && kxcfg.server_internalerror_for_serviceunavailable != 0) return nullptr;
    for (const phrase_row_t& row : kPhrases) {
        if (row.http == httpStatus) return row.phrase;
    }
    return nullptr;
}

const char* get_error_file(unsigned long status) {
    std::lock_guard<std::mutex> lock(error_mutex());
    error_file_node_t** tail = &g_errorFiles;
    for (error_file_node_t* node = g_errorFiles; node != nullptr; node = node->next) {
        if (node->code == status) return node->fileName;
        tail = &node->next;
    }
    auto* node = new error_file_node_t{};
    node->code = status;
    node->http = map_status_to_code(status);
    std::snprintf(node->fileName, sizeof node->fileName, "%8.8lx.html", status);
    std::snprintf(node->hexCode, sizeof node->hexCode, "0x%08lx", status);
    *tail = node;
    return node->fileName;
}

void error_mutex_setup() { error_mutex(); }
