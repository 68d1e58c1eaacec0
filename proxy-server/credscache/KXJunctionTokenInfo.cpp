#include "credscache/KXJunctionTokenInfo.h"

#include <cstdlib>
#include <ctime>

namespace {

void freeTexts(KXJunctionTokenInfo::Token* tokens, int count) {
    for (int i = 0; i < count; ++i) {
        std::free(tokens[i].text);
        tokens[i].text = nullptr;
        tokens[i].expiry = 0;
    }
}

}  // namespace

bool KXJunctionTokenInfo::Token::isValid() const {
    if (text == nullptr) return false;
    // The expiry second itself still counts.
    return expiry == 0 || static_cast<std::int64_t>(std::time(nullptr)) <= expiry;
}

KXJunctionTokenInfo::~KXJunctionTokenInfo() {
    releaseTokens();
    if (heap_ != nullptr) {
        freeTexts(heap_, heapCapacity_);
        delete[] heap_;
    }
    freeTexts(inline_, kInlineTokens);
}

KXJunctionTokenInfo::Token* KXJunctionTokenInfo::allocateTokens(int count, bool singleUse) {
    releaseTokens();
    if (count < 0) count = 0;
    if (count < kInlineTokens) {
        current_ = inline_;
    } else {
        if (heap_ == nullptr || count >= heapCapacity_) {
            if (heap_ != nullptr) {
                freeTexts(heap_, heapCapacity_);
                delete[] heap_;
            }
            heap_ = new Token[count];
            heapCapacity_ = count;
            ++heapArraysMade_;
        }
        current_ = heap_;
    }
    count_ = count;
    position_ = 0;
    singleUse_ = singleUse;
    return current_;
}

int KXJunctionTokenInfo::releaseTokens() {
    const int held = count_;
    if (current_ != nullptr) freeTexts(current_, count_);
    current_ = nullptr;
    count_ = 0;
    position_ = 0;
    singleUse_ = true;
    return held;
}

const char* KXJunctionTokenInfo::nextToken() {
    while (position_ < count_) {
        const Token& token = current_[position_];
        if (token.isValid()) {
            if (singleUse_) ++position_;
            return token.text;
        }
        ++position_;
    }
    return nullptr;
}

bool KXJunctionTokenInfo::currentTokenExpired() const {
    if (current_ == nullptr || count_ == 0 || position_ >= count_) return false;
    return !current_[position_].isValid();
}
