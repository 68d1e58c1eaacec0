// The network snoop trace. Each call builds its whole text first and writes
// it with one trace call, so lines of two threads never mix.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcore/dvwtrace.h"

namespace {

constexpr const char* kRule = "\n----------------------------------------\n";

bool snooping(const kv_trace_component_public* target) {
    return target != nullptr && target->level > 0;
}

std::string error_text(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

void append_dump(std::string& out, const unsigned char* data, size_t length) {
    char cell[32];
    for (size_t offset = 0; offset < length; offset += 16) {
        snprintf(cell, sizeof cell, "0x%04zx   ", offset);
        out += cell;
        for (size_t i = 0; i < 16; ++i) {
            if (offset + i < length) {
                snprintf(cell, sizeof cell, "%02x", data[offset + i]);
                out += cell;
            } else {
                out += "  ";
            }
            if (i % 2 == 1) out += ' ';
        }
        out += "       ";
        for (size_t i = 0; i < 16; ++i) {
            if (offset + i >= length) {
                out += ' ';
            } else {
                const unsigned char c = data[offset + i];
                out += (c >= 33 && c <= 126) ? static_cast<char>(c) : '.';
            }
        }
        out += '\n';
    }
}

// "a.b.c.d:port" or "[v6]:port"; other families add nothing.
void append_address(std::string& out, int socket, const struct sockaddr* address) {
    char host[INET6_ADDRSTRLEN];
    const void* raw = nullptr;
    unsigned short port = 0;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
        raw = &in->sin_addr;
        port = ntohs(in->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
        raw = &in6->sin6_addr;
        port = ntohs(in6->sin6_port);
    } else {
        return;
    }
    if (inet_ntop(address->sa_family, raw, host, sizeof host) == nullptr) {
        out += "<error formatting addr for " + std::to_string(socket) + ": " +
               error_text(errno) + ">";
        return;
    }
    if (address->sa_family == AF_INET6) {
        out += "[";
        out += host;
        out += "]";
    } else {
        out += host;
    }
    out += ":" + std::to_string(port);
}

void append_thread_and_fd(std::string& out, int socket) {
    out += kRule;
    out += "Thread " + std::to_string(static_cast<unsigned long>(pthread_self()));
    out += "; fd " + std::to_string(socket);
}

void append_header(std::string& out, int socket) {
    append_thread_and_fd(out, socket);
    struct sockaddr_storage storage;
    socklen_t size = sizeof storage;
    out += "; local ";
    if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&storage), &size) != 0) {
        out += "<error getting local name for " + std::to_string(socket) + ": " +
               error_text(errno) + ">";
    } else {
        append_address(out, socket, reinterpret_cast<struct sockaddr*>(&storage));
    }
    size = sizeof storage;
    out += "; remote ";
    if (getpeername(socket, reinterpret_cast<struct sockaddr*>(&storage), &size) != 0) {
        out += "<error getting peer name for " + std::to_string(socket) + ": " +
               error_text(errno) + ">";
    } else {
        append_address(out, socket, reinterpret_cast<struct sockaddr*>(&storage));
    }
    out += "\n";
}

size_t effective_length(const void* data, long length) {
    if (data == nullptr) return 0;
    if (length == -1) return strlen(static_cast<const char*>(data));
    return length < 0 ? 0 : static_cast<size_t>(length);
}

void snoop_transfer(kv_trace_component_public* target, int socket, const void* data,
                    long length, const char* verb) {
    if (!snooping(target)) return;
    try {
        const size_t n = effective_length(data, length);
        std::string out;
        append_header(out, socket);
        out += verb;
        out += std::to_string(n) + " bytes\n";
        append_dump(out, static_cast<const unsigned char*>(data), n);
        out += kRule;
        kv_trace(target, __FILE__, __LINE__, 1, "%s", out.c_str());
    } catch (...) {
        // Trace failures never reach the caller.
    }
}

}  // namespace

extern "C" {

char* dvw_snoop_build_trace_buf(const void* data, long length) {
    try {
        std::string out;
        append_dump(out, static_cast<const unsigned char*>(data), effective_length(data, length));
        return strdup(out.c_str());
    } catch (...) {
        return nullptr;
    }
}

void dvw_snoop_real_send(kv_trace_component_public* target, int socket, const void* data,
                         long length) {
    snoop_transfer(target, socket, data, length, "Sending ");
}

void dvw_snoop_real_recv(kv_trace_component_public* target, int socket, const void* data,
                         long length) {
    snoop_transfer(target, socket, data, length, "Receiving ");
}

void dvw_snoop_real_connect(kv_trace_component_public* target, int socket,
                            const struct sockaddr* address, int error) {
    if (!snooping(target)) return;
    try {
        std::string out;
        append_thread_and_fd(out, socket);
        out += "; failed connecting to ";
        if (address != nullptr) append_address(out, socket, address);
        out += "; error " + std::to_string(error);
        out += kRule;
        kv_trace(target, __FILE__, __LINE__, 1, "%s", out.c_str());
    } catch (...) {
    }
}

void dvw_snoop_real_note(kv_trace_component_public* target, int socket, const char* format, ...) {
    if (!snooping(target) || format == nullptr) return;
    try {
        std::string out;
        append_header(out, socket);
        va_list args;
        va_start(args, format);
        char* text = nullptr;
        int n = vasprintf(&text, format, args);
        va_end(args);
        if (n >= 0 && text != nullptr) {
            out += text;
            free(text);
        } else {
            out += format;
        }
        out += kRule;
        kv_trace(target, __FILE__, __LINE__, 1, "%s", out.c_str());
    } catch (...) {
    }
}

}  // extern "C"
