// A SOAP answer's content as the engine hands it over: the text split into
// up to four fragments (halving what is left each time), laid out as the
// engine's "any" value whose array names each fragment.
#ifndef KV_FUZZ_ANSWER_FRAGMENTS_H
#define KV_FUZZ_ANSWER_FRAGMENTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "bexsec_axiscpp/AxisTypes.h"

class FuzzAnswerFragments {
public:
    // cuts (0-3): how many times the text is cut.
    FuzzAnswerFragments(const std::string& text, size_t cuts) {
        size_t at = 0;
        for (size_t i = 0; i < cuts && at < text.size(); ++i) {
            const size_t n = (text.size() - at) / 2;
            pieces_.push_back(text.substr(at, n));
            at += n;
        }
        pieces_.push_back(text.substr(at));
        for (std::string& p : pieces_) views_.push_back(p.data());
        any_._array = views_.data();
        any_._size = static_cast<int>(views_.size());
    }
    FuzzAnswerFragments(const FuzzAnswerFragments&) = delete;
    FuzzAnswerFragments& operator=(const FuzzAnswerFragments&) = delete;

    bexsec_axiscpp::AnyType* any() { return &any_; }

private:
    std::vector<std::string> pieces_;
    std::vector<char*> views_;
    bexsec_axiscpp::AnyType any_;
};

#endif
