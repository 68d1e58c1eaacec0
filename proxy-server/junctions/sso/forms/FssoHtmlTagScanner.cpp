#include "junctions/sso/FssoHtmlTagScanner.h"

#include <cctype>

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool startsTag(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '!';
}
}  // namespace

void FssoHtmlTagScanner::feed(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Text:
                if (c == '<') state_ = State::TagOpen;
                break;
            case State::TagOpen:
                if (startsTag(c)) {
                    state_ = State::InTag;
                    pending_.assign(1, c);
                    overflow_ = false;
                    quote_ = 0;
                    lastSignificant_ = c;
                } else if (c != '<') {
                    state_ = State::Text;  // a lone "<" in the text
                }
                break;
            case State::InTag:
                if (quote_ != 0) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '>') {
                    finishTag();
                    break;
                } else if ((c == '"' || c == '\'') && lastSignificant_ == '=') {
                    quote_ = c;
                }
                if (!isSpace(c)) lastSignificant_ = c;
                if (pending_.size() < kMaxTagLength) {
                    pending_.push_back(c);
                } else {
                    overflow_ = true;
                }
                if (!overflow_ && pending_ == "!--") {
                    state_ = State::Comment;
                    commentDashes_ = 0;
                }
                break;
            case State::Comment:
                if (c == '>' && commentDashes_ >= 2) {
                    state_ = State::Text;
                } else {
                    commentDashes_ = c == '-' ? commentDashes_ + 1 : 0;
                }
                break;
        }
    }
}

void FssoHtmlTagScanner::finishTag() {
    state_ = State::Text;
    if (overflow_ || pending_.empty() || pending_[0] == '!') {
        pending_.clear();
        return;
    }
    Tag tag;
    parseTag(pending_, &tag);
    pending_.clear();
    if (!tag.name.empty()) onTag(tag);
}

void FssoHtmlTagScanner::parseTag(const std::string& text, Tag* tag) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (text[0] == '/') {
        tag->end = true;
        i = 1;
    }
    const std::size_t nameStart = i;
    while (i < n && !isSpace(text[i]) && text[i] != '/') ++i;
    tag->name = text.substr(nameStart, i - nameStart);
    if (tag->end) return;
    while (i < n) {
        while (i < n && (isSpace(text[i]) || text[i] == '/')) ++i;
        if (i >= n) break;
        const std::size_t attrStart = i;
        while (i < n && !isSpace(text[i]) && text[i] != '=' && text[i] != '/') ++i;
        std::string name = text.substr(attrStart, i - attrStart);
        while (i < n && isSpace(text[i])) ++i;
        std::string value;
        if (i < n && text[i] == '=') {
            ++i;
            while (i < n && isSpace(text[i])) ++i;
            if (i < n && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                const std::size_t valueStart = i;
                while (i < n && text[i] != quote) ++i;
                value = text.substr(valueStart, i - valueStart);
                if (i < n) ++i;
            } else {
                const std::size_t valueStart = i;
                while (i < n && !isSpace(text[i])) ++i;
                value = text.substr(valueStart, i - valueStart);
            }
        }
        if (name.empty()) {
            ++i;  // a stray "=" or similar: step over it
            continue;
        }
        tag->attributes.emplace_back(std::move(name), std::move(value));
    }
}
