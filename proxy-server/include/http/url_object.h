// The request-URI of a request in every form the proxy needs: the text as
// received, the canonical encoded path sent on the wire, the decoded path
// that authorization and junction matching use, and the query in its
// received and decoded forms.
#ifndef HTTP_URL_OBJECT_H
#define HTTP_URL_OBJECT_H

#include <cstddef>
#include <string>

class HTTPUrl {
public:
    // Every request makes a URL (and its back-end copy) and drops it: the
    // texts' buffers are ones the thread keeps between requests.
    HTTPUrl() = default;
    HTTPUrl(const HTTPUrl& other) { copyFrom(other); }
    HTTPUrl& operator=(const HTTPUrl& other) {
        if (&other != this) copyFrom(other);
        return *this;
    }
    ~HTTPUrl();

    // Empties every text and clears every flag.
    void clear();

    // Parses a request-URI into all forms; 0, or the status of the URL
    // decoding (the object then keeps its earlier texts, initDone() false).
    unsigned long buildUrl(const char* text);
    // Replaces the query by an encoded query (NULL: no query) and rebuilds
    // the forms that depend on it; 0 or the status of the query decoding.
    unsigned long buildQueryFromEncoded(const char* query);
    // Removes every occurrence of up to three named arguments (NULL names are
    // skipped) from the query and rebuilds it; 0 without a query.
    unsigned long removeQueryArgs(const char* first, const char* second, const char* third);
    // Removes every "name=value" argument of that name from an encoded query.
    static void removeArg(std::string& text, const char* name);
    // True when the query has an argument `name`; value gets its still
    // encoded value (value is emptied first in every case). Case-sensitive.
    bool getEncodedQueryArg(const char* name, std::string& value) const;
    // Puts a path prefix in front of the path forms (the query is untouched).
    void prependPath(const char* encodedPrefix, const char* decodedPrefix);
    // Replaces the wire form without parsing it; nothing else changes.
    void setOrigUrlShallow(const char* text);
    // The length of the text given to buildUrl.
    std::size_t getSize() const { return rawUrl_.size(); }
    static void safeFree(void* memory);
    // Writes the object to standard output, for debugging.
    void print() const;

    const std::string& rawUrl() const { return rawUrl_; }
    // The wire form: canonical encoded path, then "?" and the received query.
    const std::string& origUrl() const { return (shared_ & kOrigUrlIsRaw) ? rawUrl_ : origUrl_; }
    const std::string& decodedUrl() const { return (shared_ & kDecodedUrlIsRaw) ? rawUrl_ : decodedUrl_; }
    const std::string& origPath() const { return (shared_ & kOrigPathIsRaw) ? rawUrl_ : origPath_; }
    const std::string& decodedPath() const { return (shared_ & kDecodedPathIsOrig) ? origPath() : decodedPath_; }
    // Meaningful only when the matching has...Query() flag is set.
    const std::string& origQuery() const { return origQuery_; }
    const std::string& decodedQuery() const {
        return (shared_ & kDecodedQueryIsOrig) ? origQuery_ : decodedQuery_;
    }
    bool hasEncodedQuery() const { return hasEncodedQuery_; }
    bool hasDecodedQuery() const { return hasDecodedQuery_; }
    bool hasRawUrl() const { return hasRawUrl_; }
    bool initDone() const { return initDone_; }

private:
    // Forms that equal another (a URL that no decoding changes) are not
    // copied: the bit says which form stands in for it. Anything that
    // changes a form first gives every form its own text again.
    enum : unsigned char {
        kOrigUrlIsRaw = 1,
        kDecodedUrlIsRaw = 2,
        kOrigPathIsRaw = 4,
        kDecodedPathIsOrig = 8,
        kDecodedQueryIsOrig = 16,
    };
    void unshare();
    void copyFrom(const HTTPUrl& other);

    unsigned char shared_ = 0;
    std::string rawUrl_;
    std::string origUrl_;
    std::string decodedUrl_;
    std::string origPath_;
    std::string decodedPath_;
    std::string origQuery_;
    std::string decodedQuery_;
    bool hasEncodedQuery_ = false;
    bool hasDecodedQuery_ = false;
    bool hasRawUrl_ = false;
    bool initDone_ = false;
};

#endif
