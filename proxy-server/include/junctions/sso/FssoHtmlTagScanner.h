// A streaming scanner of HTML tags for the login-form filter: it is fed the
// page in chunks of any size and reports each complete start or end tag
// with its attributes. Text and comments are skipped. Memory stays bounded
// whatever the page holds: a tag longer than kMaxTagLength is dropped whole.
#ifndef JUNCTIONS_SSO_FSSOHTMLTAGSCANNER_H
#define JUNCTIONS_SSO_FSSOHTMLTAGSCANNER_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class FssoHtmlTagScanner {
  public:
    static constexpr std::size_t kMaxTagLength = 16 * 1024;

    struct Tag {
        bool end = false;
        std::string name;  // as written in the page
        // Attribute names as written; values raw (character references kept).
        std::vector<std::pair<std::string, std::string>> attributes;
    };

    virtual ~FssoHtmlTagScanner() = default;

    void feed(const char* data, std::size_t length);

  protected:
    virtual void onTag(const Tag& tag) = 0;

  private:
    enum class State { Text, TagOpen, InTag, Comment };

    void finishTag();
    static void parseTag(const std::string& text, Tag* tag);

    State state_ = State::Text;
    std::string pending_;
    bool overflow_ = false;
    char quote_ = 0;
    char lastSignificant_ = 0;
    int commentDashes_ = 0;
};

#endif
