/* The parsers that rate how well an administration command matches a
 * task's command template. Each task owns one; the parser analyses the
 * template once (init) and, per command, sets the match strength and takes
 * the options it recognises out of the command's arguments. Templates are
 * split into words by the command tokenizer, and every word reference
 * points into the template text, which the task keeps for its life.
 *
 *   exact   the command equals the template word for word (case counts)
 *   usage   the usage line itself: literal words (abbreviated, any case),
 *           placeholders ("<...>" or "{...}", any word), and options
 *           "[-flag]" and "[-name <value>]" anywhere in the command
 *   getopt  leading words, one "[ab:c]" string of single-letter options
 *           (a letter followed by ":" takes a value), trailing words */
#ifndef ZKN_ADMIN_TASK_PARSER_H
#define ZKN_ADMIN_TASK_PARSER_H

#include <string>
#include <vector>

#include "zkn/admin/zkn_admin_task_arguments.h"
#include "zkn/admin/zkn_admin_task_types.h"
#include "zkn/zkn_strings.h"

class ZKNAdminTaskParser {
public:
    virtual ~ZKNAdminTaskParser() = default;
    /* 0, the tokenizer's status, 0x35f0200c, or for a badly formed
     * template 0x35f023d4 (getopt) or 0x35f023d5 (usage). */
    virtual unsigned long init(const ZKNStringRef& command) = 0;
    /* Sets *strength; a command shorter than the template is no failure.
     * 0, or a failure of the argument operations (0x35f0200c). */
    virtual unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) = 0;

protected:
    /* The template's words (references into it). */
    static unsigned long splitTemplate(const ZKNStringRef& command, std::vector<ZKNStringRef>* words);
    /* A placeholder word: it starts with "<" or "{" and takes any token. */
    static bool isPlaceholder(const ZKNStringRef& word);
    /* The token is no longer than the word and equals its start, ignoring
     * case. */
    static bool prefixMatch(const ZKNStringRef& token, const ZKNStringRef& word);
};

class ZKNAdminTaskExactParser : public ZKNAdminTaskParser {
public:
    unsigned long init(const ZKNStringRef& command) override;
    unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) override;

private:
    std::vector<ZKNStringRef> m_words;
};

class ZKNAdminTaskUsageParser : public ZKNAdminTaskParser {
public:
    struct Option {
        ZKNStringRef name;  // as in the template, "-vhost"
        int flags;          // 1: takes a value
    };
    unsigned long init(const ZKNStringRef& command) override;
    unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) override;

private:
    std::vector<ZKNStringRef> m_positional;
    std::vector<Option> m_options;
};

class ZKNAdminTaskGetoptParser : public ZKNAdminTaskParser {
public:
    unsigned long init(const ZKNStringRef& command) override;
    unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) override;

private:
    /* A leading or trailing word against a token: a placeholder, or a
     * prefix match of the literal word. */
    static bool wordFits(const ZKNStringRef& word, const ZKNStringRef& token);

    std::vector<ZKNStringRef> m_leading;
    std::string m_letters;  // the text between the brackets
    bool m_hasOptions = false;
    std::vector<ZKNStringRef> m_trailing;
};

#endif
