// Reading what vortaned traced: the trace file as records (a record starts
// with its time stamp; the lines after it without one, a dump, belong to
// it), the snoop's records (raw traffic by design) told apart, and the
// secrets of a test looked for in the rest and in the daemon's messages.
#ifndef KX_DAEMON_TESTS_TRACE_SCAN_H
#define KX_DAEMON_TESTS_TRACE_SCAN_H

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace trace_scan {

// A routing file that sends the messages and every debug sub-component at
// its highest level to standard error.
inline std::string fullDebugRouting() {
    std::string routing = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
    for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba", "ias"})
        routing += std::string("debug ") + component + ":*.9:STDERR:\n";
    return routing;
}

inline std::vector<std::string> traceRecords(const std::string& text) {
    static const std::regex start(R"(^\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.\d{3} \[)");
    std::vector<std::string> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (records.empty() || std::regex_search(line, start)) records.emplace_back();
        records.back() += line + "\n";
    }
    return records;
}

inline bool isSnoop(const std::string& record) {
    const size_t close = record.find("] ");
    return close != std::string::npos && record.compare(close + 2, 12, "kvweb.snoop.") == 0;
}

// Whether the secret occurs in the text as a word of its own (a code of
// digits inside a longer number or hexadecimal word is another word).
inline bool containsWord(const std::string& text, const std::string& secret) {
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        const bool before = at > 0 && isWordChar(text[at - 1]) && isWordChar(secret.front());
        const bool after = at + secret.size() < text.size() && isWordChar(text[at + secret.size()]) &&
                           isWordChar(secret.back());
        if (!before && !after) return true;
    }
    return false;
}

// The secrets found in the trace (outside the snoop's records) and in the
// other texts, each with where: empty when none shows.
inline std::vector<std::string> secretsShown(const std::string& trace, const std::vector<std::string>& texts,
                                             const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    std::string traced;
    for (const std::string& record : traceRecords(trace))
        if (!isSnoop(record)) traced += record;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        if (containsWord(traced, secret)) found.push_back(secret + " in the trace");
        for (const std::string& text : texts)
            if (containsWord(text, secret)) found.push_back(secret + " in a log");
    }
    return found;
}

}  // namespace trace_scan

#endif
