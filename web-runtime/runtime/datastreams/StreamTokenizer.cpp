#include "dvweb/StreamTokenizer.h"

#include <string>

bool StreamTokenizer::nextToken() {
    std::string line;
    for (;;) {
        char c = 0;
        if (input_->doRead(&c, 1) != 0) break;  // end of data or a read error
        if (c == '\r') continue;
        if (c == '\n') {
            if (line.empty()) continue;
            token_ = ZUTF8String_7_0_0(std::move(line));
            return true;
        }
        line.push_back(c);
    }
    token_ = ZUTF8String_7_0_0(std::move(line));
    return !token_.str().empty();
}
