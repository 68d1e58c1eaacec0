// The administration program's commands: a line split into words (at most
// 128), a command's format text (its grammar and its help line) with the
// match strength of a line against it, and the registry that finds the
// command a line names.
#ifndef QLV_QLVADMINCMD_H
#define QLV_QLVADMINCMD_H

#include <stdint.h>

#include <string>

#include "dvqlv/dv_vuruz_admin.h"

class QLVAdminCmdTokens {
public:
    static constexpr int kMaxWords = 128;
    QLVAdminCmdTokens() = default;
    ~QLVAdminCmdTokens();
    QLVAdminCmdTokens(const QLVAdminCmdTokens&) = delete;
    QLVAdminCmdTokens& operator=(const QLVAdminCmdTokens&) = delete;

    // Splits a copy at blanks, tabs and line feeds. 0x38c52097 without
    // memory; a line of more words than kMaxWords keeps count above it and
    // matches no command.
    unsigned long set(const char* text);
    int tokens() const { return count_; }
    const char* operator[](int index) const { return index >= 0 && index < count_ && index < kMaxWords ? words_[index] : nullptr; }
    // A line whose first word abbreviates "login" (in any letter case) may
    // hold a password in any word after the user name, also when it names
    // no command (a typo, one word too many): echoes and traces show those
    // words masked.
    bool holdsSecret() const;
    // The first `visible` words as they are, every later one masked, each
    // followed by a blank: how an echo or a trace shows the line.
    std::string shownLine(int visible) const;

private:
    int32_t count_ = 0;
    char* words_[kMaxWords] = {};
    char* copy_ = nullptr;
};

class QLVAdminCmd {
public:
    explicit QLVAdminCmd(const char* format);
    virtual ~QLVAdminCmd() = default;
    // 0 exact, 1 with abbreviated keywords, 2 incomplete, 3 no match.
    int matchCmd(const QLVAdminCmdTokens& line) const;
    // Whether every word of the line is what the command has in its place
    // (a keyword or its abbreviation, any word for an argument), the line
    // perhaps cut short: the words are then known for what they are.
    bool readsAs(const QLVAdminCmdTokens& line) const;
    // The place of the command's first secret word (its password), -1 for
    // a command without one.
    int firstSecretWord() const { return firstSecret_; }
    virtual unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who,
                                     const QLVAdminCmdTokens& line) = 0;
    const char* format() const { return format_; }

private:
    const char* format_;
    QLVAdminCmdTokens words_;
    int firstSecret_ = -1;
};

class QLVAdminCmdRegistry {
public:
    QLVAdminCmdRegistry() = default;
    ~QLVAdminCmdRegistry() { clear(); }
    QLVAdminCmdRegistry(const QLVAdminCmdRegistry&) = delete;
    QLVAdminCmdRegistry& operator=(const QLVAdminCmdRegistry&) = delete;

    // The registry owns the command from now on.
    unsigned long registerCmd(QLVAdminCmd* command);
    // The command to run, or null after printing the candidates.
    QLVAdminCmd* locateCmd(const QLVAdminCmdTokens& line);
    // How many of the line's first words an echo or a trace may show: all
    // of a line that reads as a command up to where that command's secrets
    // begin, those before the password of a login line however mistyped,
    // and of any other line the first word only, since a line that cannot
    // be read may be a login mistyped in its first word ("logni admin PW")
    // or without it ("admin PW").
    int visibleWords(const QLVAdminCmdTokens& line) const;
    void clear();

private:
    struct Node {
        QLVAdminCmd* command;
        Node* next;
    };
    Node* head_ = nullptr;
};

#endif
