// The README's table of the programs' manners ("Help and options of the
// programs"), read as the tool-manners test expects each program to answer.
// A row names its programs (backticked) and has three cells: help, version,
// and a word the program does not take. A cell is "none" (a help or version
// cell's backticked options are then words the program does not take), or
// clauses separated by ";", each naming "standard output" or "standard
// error" and "exit N": a help or version clause is about the backticked
// options before its first ":", a clause of words not taken about the
// options it names (none: every other run). Backticked options within
// parentheses are notes about other words and are not read.
#ifndef KV_TOOLS_TESTS_MANNERS_TABLE_H
#define KV_TOOLS_TESTS_MANNERS_TABLE_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace manners {

enum Stream { kOut, kErr };
enum Kind { kHelp, kVersion, kRefused };

inline const char* kindName(Kind kind) {
    return kind == kHelp ? "help" : kind == kVersion ? "version" : "a word it does not take";
}

// What the README's table of the programs' manners says of one answer: the
// stream its text goes to (the other stays empty), its exit status, and
// the message identifiers it names.
struct Answer {
    Stream stream = kOut;
    int status = -1;
    std::vector<std::string> ids;
};

// A clause of a cell: the words it is about and the answer to them. A
// clause of the cell of words a program does not take names the words a
// run must have for it (none: every other run).
struct Clause {
    std::vector<std::string> words;
    Answer answer;
};

// One program's row: the clauses of its three cells, and the words a
// "none" cell of help or version says the program does not take.
struct Manners {
    std::vector<Clause> clauses[3];  // [kHelp], [kVersion], [kRefused]
    std::vector<std::string> refusedWords;
};

struct Table {
    std::map<std::string, Manners> rows;
    std::string error;  // what could not be read, "" when all was
};

// Backticked texts of a cell, those inside parentheses (notes about other
// words) left out unless asked for; each with where it ends.
inline std::vector<std::pair<std::string, size_t>> backticked(const std::string& text, bool inParentheses = false) {
    std::vector<std::pair<std::string, size_t>> out;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`') {
            const size_t close = text.find('`', i + 1);
            if (close == std::string::npos) break;
            if (depth == 0 || inParentheses) out.emplace_back(text.substr(i + 1, close - i - 1), close + 1);
            i = close;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && depth > 0) {
            --depth;
        }
    }
    return out;
}

// The option a backticked text names: its first word, when it begins with
// "-" ("-help [OPTIONS]" is "-help").
inline std::string optionOf(const std::string& text) {
    if (text.empty() || text[0] != '-') return "";
    return text.substr(0, text.find(' '));
}

// Splits at the separator where it stands outside backticks and
// parentheses.
inline std::vector<std::string> splitOutside(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    bool ticked = false;
    int depth = 0;
    for (char c : text) {
        if (c == '`') ticked = !ticked;
        if (!ticked && c == '(') ++depth;
        if (!ticked && c == ')' && depth > 0) --depth;
        if (c == separator && !ticked && depth == 0) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

inline std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The stream, exit status and identifiers a clause names; false when it
// names no stream or no status.
inline bool answerOf(const std::string& clause, Answer* answer) {
    const bool err = clause.find("standard error") != std::string::npos;
    const bool out = clause.find("standard output") != std::string::npos;
    std::smatch m;
    if (err == out || !std::regex_search(clause, m, std::regex(R"(\bexit (\d+)\b)"))) return false;
    answer->stream = err ? kErr : kOut;
    answer->status = std::stoi(m[1]);
    static const std::regex id(R"(\b[A-Z]{5}[0-9]{4}[IWE]\b)");
    for (auto it = std::sregex_iterator(clause.begin(), clause.end(), id); it != std::sregex_iterator(); ++it)
        answer->ids.push_back(it->str());
    return true;
}

// A cell: "none" (in a help or version cell, the words it names are words
// the program does not take), or clauses separated by ";", each naming its
// answer. A help or version clause is about the words before its first
// ":", a clause of words not taken about the words it names.
inline bool readCell(const std::string& cell, Kind kind, Manners* row, std::string* error) {
    if (cell.rfind("none", 0) == 0) {
        for (const auto& [text, end] : backticked(cell))
            if (kind != kRefused && !optionOf(text).empty()) row->refusedWords.push_back(optionOf(text));
        return true;
    }
    for (const std::string& clause : splitOutside(cell, ';')) {
        const size_t colon = kind == kRefused ? clause.size() : splitOutside(clause, ':').front().size();
        Clause read;
        if (!answerOf(clause, &read.answer)) {
            *error = "no stream or no exit status in the " + std::string(kindName(kind)) + " clause \"" +
                     trimmed(clause) + "\"";
            return false;
        }
        for (const auto& [text, end] : backticked(clause))
            if (end <= colon && !optionOf(text).empty()) read.words.push_back(optionOf(text));
        if (kind != kRefused && read.words.empty()) {
            *error = "no word in the " + std::string(kindName(kind)) + " clause \"" + trimmed(clause) + "\"";
            return false;
        }
        row->clauses[kind].push_back(read);
    }
    return true;
}

// The table under the README's "Help and options of the programs".
inline Table readmeTable() {
    Table table;
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    const std::string readme = std::string(source != nullptr ? source : ".") + "/README.md";
    std::ifstream in(readme);
    std::string line;
    bool section = false;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) section = line == "### Help and options of the programs";
        if (!section) continue;
        if (line.rfind("|", 0) == 0) {
            lines.push_back(line);
        } else if (!lines.empty()) {
            break;
        }
    }
    if (lines.size() < 3) {
        table.error = readme + ": no table of the programs' manners";
        return table;
    }
    // After the heading and the separator, one row a program or programs.
    for (size_t n = 2; n < lines.size(); ++n) {
        std::vector<std::string> cells = splitOutside(lines[n], '|');
        if (cells.size() != 6) {
            table.error = "not four cells: " + lines[n];
            return table;
        }
        Manners row;
        std::string error;
        for (Kind kind : {kHelp, kVersion, kRefused}) {
            if (!readCell(trimmed(cells[2 + kind]), kind, &row, &error)) {
                table.error = error + " in: " + lines[n];
                return table;
            }
        }
        for (const auto& [program, end] : backticked(cells[1], true)) table.rows[program] = row;
    }
    return table;
}

// The clause of the row that answers the words as the kind: for help and
// version the one that names the first word; for a word not taken the
// one whose words the run has most of, all of them. -1 when none does.
inline int clauseFor(const Manners& row, Kind kind, const std::vector<std::string>& words) {
    int best = -1;
    size_t most = 0;
    for (size_t i = 0; i < row.clauses[kind].size(); ++i) {
        const std::vector<std::string>& named = row.clauses[kind][i].words;
        if (kind != kRefused) {
            if (!words.empty() && std::find(named.begin(), named.end(), words.front()) != named.end())
                return static_cast<int>(i);
            continue;
        }
        bool all = true;
        for (const std::string& w : named) all = all && std::find(words.begin(), words.end(), w) != words.end();
        if (all && (best < 0 || named.size() > most)) {
            best = static_cast<int>(i);
            most = named.size();
        }
    }
    return best;
}

}  // namespace manners

#endif
