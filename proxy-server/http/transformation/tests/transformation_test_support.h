// Style sheets written by the tests and engines made from them: a rule is
// a template for "/" whose body is the change document (or anything else
// XSLT), wrapped in a style sheet of its own file.
#ifndef KX_HTTP_TRANSFORMATION_TESTS_TRANSFORMATION_TEST_SUPPORT_H
#define KX_HTTP_TRANSFORMATION_TESTS_TRANSFORMATION_TEST_SUPPORT_H

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http/transformation/HTTPTransformationEngine.h"
#include "server/config/kx_config.h"

namespace transformation_test {

// A style sheet whose one template for "/" is `body`; `output` is the
// xsl:output element (the default writes XML without indentation).
inline std::string sheet(const std::string& body,
                         const std::string& output = "<xsl:output method=\"xml\" indent=\"no\"/>") {
    return "<?xml version=\"1.0\"?>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n" +
           output + "\n<xsl:template match=\"/\">" + body + "</xsl:template>\n</xsl:stylesheet>\n";
}

inline std::string writeSheet(const std::string& directory, const std::string& name, const std::string& text) {
    const std::string path = directory + "/" + name + ".xsl";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

// The entries of an [http-transformations] stanza (name, path), as the
// configuration loader hands them over; the texts live in the object.
class Stanza {
public:
    explicit Stanza(std::vector<std::pair<std::string, std::string>> entries) : texts_(std::move(entries)) {
        for (auto& [name, path] : texts_) {
            config_stanza_entry_t e{};
            e.name = name.data();
            e.value = path.data();
            e.nameLength = static_cast<uint32_t>(name.size());
            e.valueLength = static_cast<uint32_t>(path.size());
            entries_.push_back(e);
        }
        list_.count = static_cast<uint32_t>(entries_.size());
        list_.entries = entries_.empty() ? nullptr : entries_.data();
        list_.next = list_.entries != nullptr ? list_.entries + entries_.size() : nullptr;
    }
    const kvlist_s_t* list() const { return &list_; }

private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<config_stanza_entry_t> entries_;
    kvlist_s_t list_{};
};

// Makes the engine the process's for the life of the object.
class EngineInUse {
public:
    explicit EngineInUse(HTTPTransformationEngine* engine) : saved_(HTTPTransformationEngine::theEngine_) {
        HTTPTransformationEngine::theEngine_ = engine;
    }
    ~EngineInUse() { HTTPTransformationEngine::theEngine_ = saved_; }
    EngineInUse(const EngineInUse&) = delete;
    EngineInUse& operator=(const EngineInUse&) = delete;

private:
    HTTPTransformationEngine* saved_;
};

}  // namespace transformation_test

#endif
