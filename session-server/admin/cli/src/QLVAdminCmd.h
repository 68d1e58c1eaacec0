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
    // The word as an echo or a trace shows it.
    const char* shown(int index) const;
    // The words as shown, each followed by a blank.
    std::string shownLine() const;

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
    virtual unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who,
                                     const QLVAdminCmdTokens& line) = 0;
    const char* format() const { return format_; }

private:
    const char* format_;
    QLVAdminCmdTokens words_;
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
    void clear();

private:
    struct Node {
        QLVAdminCmd* command;
        Node* next;
    };
    Node* head_ = nullptr;
};

#endif
