#include "QLVAdminCmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

QLVAdminCmdTokens::~QLVAdminCmdTokens() { free(copy_); }

unsigned long QLVAdminCmdTokens::set(const char* text) {
    free(copy_);
    count_ = 0;
    copy_ = strdup(text != nullptr ? text : "");
    if (copy_ == nullptr) return WMPSC0151E;
    char* save = nullptr;
    for (char* word = strtok_r(copy_, " \t\n", &save); word != nullptr; word = strtok_r(nullptr, " \t\n", &save)) {
        if (count_ < kMaxWords) words_[count_] = word;
        ++count_;
    }
    return 0;
}

bool QLVAdminCmdTokens::holdsSecret() const {
    const char* first = (*this)[0];
    const size_t length = first != nullptr ? strlen(first) : 0;
    return length > 0 && length <= 5 && strncasecmp(first, "login", length) == 0 && count_ > 2;
}

std::string QLVAdminCmdTokens::shownLine(int visible) const {
    std::string line;
    for (int i = 0; i < count_ && i < kMaxWords; ++i) line.append(i < visible ? words_[i] : "********").append(" ");
    return line;
}

QLVAdminCmd::QLVAdminCmd(const char* format) : format_(format) {
    words_.set(format);
    for (int i = 0; i < words_.tokens() && firstSecret_ < 0; ++i)
        if (strstr(words_[i], "password") != nullptr) firstSecret_ = i;
}

bool QLVAdminCmd::readsAs(const QLVAdminCmdTokens& line) const {
    if (line.tokens() > words_.tokens()) return false;
    for (int i = 0; i < line.tokens(); ++i) {
        const char* format = words_[i];
        if (strchr(format, '<') != nullptr) continue;
        std::string keyword(format[0] == '[' ? format + 1 : format);
        if (!keyword.empty() && keyword.back() == ']') keyword.pop_back();
        const char* word = line[i];
        if (word == nullptr || strlen(word) > keyword.size() || strncmp(keyword.c_str(), word, strlen(word)) != 0)
            return false;
    }
    return true;
}

int QLVAdminCmd::matchCmd(const QLVAdminCmdTokens& line) const {
    const int n = words_.tokens();
    if (line.tokens() > n) return 3;
    int strength = 0;
    for (int i = 0; i < n; ++i) {
        const char* format = words_[i];
        const char* word = line[i];
        if (strchr(format, '<') != nullptr) {
            if (word == nullptr || *word == '\0') return 2;
            continue;
        }
        if (strchr(format, '[') != nullptr) {
            // An optional word ends the matching: only as the second-last
            // format word is the line held against it.
            if (i != n - 2) return strength;
            if (line.tokens() == n - 2) return strength;
            if (line.tokens() != n) return 2;
            const char* bare = format + 1;
            if (strncmp(bare, word, strlen(word)) != 0 || strlen(word) > strlen(bare) - (strchr(bare, ']') ? 1 : 0))
                return 3;
            return strength;
        }
        if (word == nullptr || strlen(word) > strlen(format) || strncmp(format, word, strlen(word)) != 0)
            return i == 0 ? 3 : 2;
        if (strlen(word) < strlen(format)) strength = 1;
    }
    return line.tokens() < n ? 2 : strength;
}

int QLVAdminCmdRegistry::visibleWords(const QLVAdminCmdTokens& line) const {
    if (line.holdsSecret()) return 2;
    for (Node* n = head_; n != nullptr; n = n->next) {
        const int secret = n->command->firstSecretWord();
        if (n->command->readsAs(line) && (secret < 0 || line.tokens() <= secret)) return line.tokens();
    }
    return 1;
}

unsigned long QLVAdminCmdRegistry::registerCmd(QLVAdminCmd* command) {
    Node* node = new (std::nothrow) Node{command, head_};
    if (node == nullptr) return WMPSC0151E;
    head_ = node;
    return 0;
}

void QLVAdminCmdRegistry::clear() {
    while (head_ != nullptr) {
        Node* next = head_->next;
        delete head_->command;
        delete head_;
        head_ = next;
    }
}

QLVAdminCmd* QLVAdminCmdRegistry::locateCmd(const QLVAdminCmdTokens& line) {
    int ones = 0, twos = 0;
    QLVAdminCmd* one = nullptr;
    if (line.tokens() <= QLVAdminCmdTokens::kMaxWords) {
        for (Node* n = head_; n != nullptr; n = n->next) {
            const int strength = n->command->matchCmd(line);
            if (strength == 0) return n->command;
            if (strength == 1) {
                ++ones;
                one = n->command;
            } else if (strength == 2) {
                ++twos;
            }
        }
        if (ones == 1) return one;
    }
    unsigned long st = 0;
    const char* command = dvs_msg_get_default_msg(wsc_command, &st);
    printf("%s %s\n", command != nullptr ? command : "", line.shownLine(visibleWords(line)).c_str());
    const char* heading = dvs_msg_get_default_msg(ones > 0 ? wsc_ambiguous : wsc_unknown_or_incomplete, &st);
    printf("%s\n", heading != nullptr ? heading : "");
    const int wanted = ones > 0 ? 1 : (twos > 0 ? 2 : -1);
    for (Node* n = head_; n != nullptr; n = n->next) {
        if (wanted < 0 || line.tokens() > QLVAdminCmdTokens::kMaxWords || n->command->matchCmd(line) == wanted)
            printf("    %s\n", n->command->format());
    }
    fflush(stdout);
    return nullptr;
}
