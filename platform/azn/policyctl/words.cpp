// The options and positional words of one policyctl sub-command.
#include <getopt.h>

#include <cstring>
#include <memory>

#include "kv/tool_options.h"
#include "policyctl.h"

namespace policyctl {

// Only the message is given here, so the second member of Failure keeps its default; the two
// functions below set it to 1.
void fail(const std::string& message) { throw Failure{message}; }
void failUnreachable(const std::string& message) { throw Failure{message, 1}; }
void failAbsent(const std::string& message) { throw Failure{message, 1}; }

Words::Words(const std::string& command, const std::vector<std::string>& words, std::initializer_list<OptionSpec> options,
             size_t minPositional, size_t maxPositional) {
    // getopt_long permutes its vector: it works on copies.
    std::vector<std::unique_ptr<char[]>> storage;
    // Holds pointers into the buffers of storage. Each buffer is a heap block of its own, so the
    // pointers stay good when storage grows.
    std::vector<char*> argv;
    auto keep = [&](const std::string& text) {
        storage.push_back(std::make_unique<char[]>(text.size() + 1));
        std::memcpy(storage.back().get(), text.c_str(), text.size() + 1);
        argv.push_back(storage.back().get());
    };
    keep(command);
    for (const auto& w : words) keep(w);
    argv.push_back(nullptr);
    std::vector<option> table;
    // With a null flag and a val of 0, getopt_long returns 0 for each known option, so only index
    // tells which one was met.
    for (const auto& spec : options) table.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr, 0});
    table.push_back({nullptr, 0, nullptr, 0});

    const int argc = static_cast<int>(argv.size() - 1);
    optind = 0;  // a fresh scan (glibc)
    opterr = 0;
    int index = 0;
    for (;;) {
        // Reset each round, because getopt_long leaves index alone when it matches no long option.
        index = -1;
        // The leading ':' makes a missing value come back as ':' instead of '?', which gives it a
        // message of its own.
        const int c = getopt_long(argc, argv.data(), ":", table.data(), &index);
        if (c == -1) break;
        if (c == ':') fail("option " + std::string(argv[optind - 1]) + " of '" + command + "' needs a value");
        if (c == '?' || index < 0) {
            const std::string refused = kvtool::refusedOption(argv.data());
            // A negative number is a value to this tool, never an option:
            // say how to give one.
            const bool number = refused.size() > 1 && refused[0] == '-' && refused[1] >= '0' && refused[1] <= '9';
            fail("unknown option " + refused + " for '" + command + "' (" +
                 (number ? "a value beginning with '-' goes after '--'; " : "") + "see policyctl --help)");
        }
        // The name comes from the table, so an abbreviated option is stored under its full name. A
        // flag gets "yes" to have a value for one() to return.
        values_.emplace_back(table[static_cast<size_t>(index)].name, optarg != nullptr ? optarg : "yes");
    }
    // getopt_long has moved the positional words behind the options by now, so they run from
    // optind to the end.
    for (int i = optind; i < argc; ++i) positional_.push_back(argv[static_cast<size_t>(i)]);
    if (positional_.size() < minPositional)
        fail("'" + command + "' needs " + std::to_string(minPositional) + " argument" + (minPositional == 1 ? "" : "s") +
             " (see policyctl --help)");
    // The first word too many is the one named: with a maximum of 1, the words "a b" report 'b'.
    if (positional_.size() > maxPositional)
        fail("unexpected word '" + positional_[maxPositional] + "' after '" + command + "' (see policyctl --help)");
}

bool Words::has(const std::string& name) const { return !all(name).empty(); }

// The last one given wins, so a repeated option overrides the earlier ones.
std::string Words::one(const std::string& name, const std::string& fallback) const {
    auto list = all(name);
    return list.empty() ? fallback : list.back();
}

std::vector<std::string> Words::all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : values_)
        if (n == name) out.push_back(v);
    return out;
}

}  // namespace policyctl
