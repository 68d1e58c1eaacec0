// The trace of the HTTP transformation: one trace component, registered when
// the server starts ("kvweb.http.transformation"), that the engine and the
// XML views write to. Before registration (and after shutdown) nothing is
// written. Levels: 6 for entry and exit lines, 9 for details.
#ifndef KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONTRACE_H
#define KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONTRACE_H

#include <atomic>
#include <string>

#include "kv/kv_trace.h"

class HTTPTransformationTrace {
public:
    HTTPTransformationTrace() = default;
    HTTPTransformationTrace(const HTTPTransformationTrace&) = delete;
    HTTPTransformationTrace& operator=(const HTTPTransformationTrace&) = delete;
    ~HTTPTransformationTrace();

    // Registers the component unless one is registered already (then 0).
    unsigned long initialize(const char* componentName);
    void shutdown();

    // Whether a line of that level would be written.
    bool enabled(int level) const {
        const kv_trace_component_public* component = component_.load(std::memory_order_acquire);
        return component != nullptr && component->level >= level;
    }
    void trace(int level, const char* file, int line, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));
    // A view or change document: header values of credentials and every
    // cookie value are covered before the text reaches the trace.
    void traceDocument(int level, const char* file, int line, const char* label, const char* document) const;

    // The document with its credentials covered ('*' for every byte).
    static std::string maskDocument(const char* document);

private:
    std::atomic<kv_trace_component_public*> component_{nullptr};
};

#define HTTPTRANS_TRACE(tracer, level, ...)                                           \
    do {                                                                              \
        if ((tracer) != nullptr && (tracer)->enabled(level))                          \
            (tracer)->trace((level), __FILE__, __LINE__, __VA_ARGS__);                \
    } while (0)

#endif
