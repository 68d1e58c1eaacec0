// Everything the base trace service writes while the object lives, by
// component.
#ifndef ZKN_TEST_TRACE_CAPTURE_H
#define ZKN_TEST_TRACE_CAPTURE_H

#include <string>
#include <utility>
#include <vector>

#include "kv/kv_trace.h"

namespace zkntest {

// Collects trace text for a test: construction registers write with the base trace service,
// passing the object itself as context, and destruction unregisters it. Each call appends one pair
// to lines_, and all joins the texts of one component, a newline after each. Copying is deleted
// because the service holds this object's address.
class TraceCapture {
public:
    TraceCapture() { kv_trace_set_writer(&TraceCapture::write, this); }
    ~TraceCapture() { kv_trace_set_writer(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::string all(const std::string& component) {
        std::string out;
        for (const auto& l : lines_)
            if (l.first == component) out += l.second + "\n";
        return out;
    }

private:
    static void write(const char* component, const char*, int, int, const char* text, void* self) {
        static_cast<TraceCapture*>(self)->lines_.emplace_back(component, text);
    }
    std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace zkntest

#endif
