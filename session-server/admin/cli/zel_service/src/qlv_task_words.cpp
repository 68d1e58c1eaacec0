// Task texts split into words: a stretch between double quotes that stands
// quoted in the text is one word (its inner blanks kept), everything else
// is split at blanks and tabs; the quotes never reach the words.
#include <sstream>
#include <string>

#include "QLVAdminTaskManager.h"

namespace {

// A word list of the text: quoted stretches are one word, the rest split at
// blanks and tabs.
void splitAtBlanks(const std::string& text, ZArrayList_7_0_0* words) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) words->add(new ZUTF8String_7_0_0(word));
}

std::string stripped(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

unsigned long QLVAdminTaskManager::tokenizeCommand(char* task, ZArrayList_7_0_0* words) {
    const std::string text = task != nullptr ? task : "";
    size_t start = 0;
    for (;;) {
        const size_t quote = text.find('"', start);
        const std::string piece = stripped(text.substr(start, quote == std::string::npos ? std::string::npos
                                                                                           : quote - start));
        if (!piece.empty()) {
            // A piece that stands quoted in the text is one word.
            if (text.find("\"" + piece + "\"") != std::string::npos)
                words->add(new ZUTF8String_7_0_0(piece));
            else
                splitAtBlanks(piece, words);
        }
        if (quote == std::string::npos) break;
        start = quote + 1;
    }
    return 0;
}

