#include "webcfg/WebCmdLine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "kv/kv_printf.h"
#include "webcfg/webcfg_log.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"
#include "wyt_msgs.h"

namespace webcfg {

namespace {

bool anywhere(int argc, char** argv, const char* word, int* at = nullptr) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], word) == 0) {
            if (at != nullptr) *at = i;
            return true;
        }
    }
    return false;
}

bool isPasswordKey(const std::string& key) { return key == "admin_pwd" || key == "key_file_pwd"; }

}  // namespace

void printUsage() {
    kv_printf(wcf_usage_text);
    std::fflush(stdout);
}

int lparseBoolean(const WebConfigOptions* option, unsigned& flag) {
    const std::string value = option != nullptr ? option->getValue() : std::string();
    if (value == "yes" || value == "y") {
        flag = 1;
        return 0;
    }
    if (value == "no" || value == "n") {
        flag = 0;
        return 0;
    }
    return 1;
}

int WebCmdLine::parse(int argc, char** argv, OptionTable& table, const char* stanza) {
    table.add("-help", -1, wcf_help_help);
    table.add("-usage", 0, wcf_help_usage);
    table.add("-?", 0, wcf_help_usage);
    table.add("-operations", 0, wcf_help_operations);
    table.add("-interactive", 0, wcf_help_interactive);
    table.add("-action", 1, wcf_help_action);
    if (stanza != nullptr) table.add("-rspfile", 1, wcf_help_rspfile);

    if (argc <= 1) {
        logError(QNFCF0478E);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-help") != 0) continue;
        for (int j = i + 1; j < argc; ++j) {
            if (table.find(argv[j]) == nullptr) {
                logError(QNFCF0476E, argv[j]);
                return 2;
            }
        }
    }
    if (anywhere(argc, argv, "-help")) {
        process_help(argc, argv, table);
        return 3;
    }
    if (anywhere(argc, argv, "-usage") || anywhere(argc, argv, "-?")) {
        printUsage();
        return 3;
    }
    if (anywhere(argc, argv, "-operations")) {
        print_operations(table);
        return 3;
    }
    int at = 0;
    if (stanza != nullptr && anywhere(argc, argv, "-rspfile", &at)) {
        if (at + 1 >= argc || argv[at + 1][0] == '-') {
            logError(QNFCF0477E, "-rspfile");
            printUsage();
            return 3;
        }
        table.find("-rspfile")->setValue(argv[at + 1], true);
        if (parse_rspfile(stanza, table) != 0) return 3;
        return parse_other_options(argc, argv, table);
    }
    if (anywhere(argc, argv, "-interactive")) return 4;
    if (anywhere(argc, argv, "-action", &at)) {
        static const char* const actions[] = {"status", "name", "config", "unconfig"};
        bool valid = false;
        if (at + 1 < argc)
            for (const char* a : actions) valid = valid || std::strcmp(argv[at + 1], a) == 0;
        if (!valid) {
            logNotice(wcf_action_values);
            return 3;
        }
        return parse_other_options(argc, argv, table);
    }
    logError(QNFCF0478E);
    return 2;
}

int WebCmdLine::parse_other_options(int argc, char** argv, OptionTable& table) {
    for (int i = 1; i < argc; ++i) {
        WebConfigOptions* option = table.find(argv[i]);
        if (option == nullptr) {
            logError(QNFCF0476E, argv[i]);
            return 2;
        }
        if (option->getNumValues() == 0) {
            option->setOption();
            continue;
        }
        // "-" alone is a value: it asks for a password on standard input.
        if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0')) {
            logError(QNFCF0477E, argv[i]);
            printUsage();
            return 3;
        }
        option->setValue(argv[i + 1], true);
        ++i;
    }
    return 0;
}

int WebCmdLine::parse_rspfile(const std::string& stanza, OptionTable& table) {
    const std::string file = table.find("-rspfile")->getValue();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        logError(QNFCF0497E, file.c_str());
        return 3;
    }
    ZStanzaFileProperties_7_0_0 properties;
    try {
        properties.load(file);
    } catch (const ZIOException_7_0_0& e) {
        logError(QNFYT0154E, file.c_str(), e.errnum());
        return 3;
    } catch (const ZInvalidDataException_7_0_0& e) {
        logError(QNFYT0197E, file.c_str(), static_cast<int>(e.line()), e.data().c_str());
        return 3;
    }
    const auto entries = properties.entries(stanza);
    // A file that holds a password is read only when nobody else can read it.
    for (const auto& entry : entries) {
        if (isPasswordKey(entry.name) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            logError(wcf_rspfile_mode, file.c_str());
            return 3;
        }
    }
    int result = 0;
    for (const auto& entry : entries) {
        WebConfigOptions* option = table.find("-" + entry.name);
        if (option == nullptr) {
            logError(QNFCF0476E, ("-" + entry.name).c_str());
            result = 2;
            continue;
        }
        if (entry.values.empty() || entry.values.front().empty()) {
            logError(QNFCF0483E, entry.name.c_str());
            return 2;
        }
        if (!option->isSet()) option->setValue(entry.values.front(), false);
    }
    return result;
}

void WebCmdLine::process_help(int argc, char** argv, OptionTable& table) {
    int first = 0;
    anywhere(argc, argv, "-help", &first);
    if (argc == 2 || first == argc - 1) {
        for (const auto& o : table.all()) o->printHelp();
        return;
    }
    bool skippedRepeat = false;
    for (int i = first + 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;
        if (std::strcmp(argv[i], "-help") == 0 && !skippedRepeat) {
            skippedRepeat = true;
            continue;
        }
        if (const WebConfigOptions* o = table.find(argv[i])) o->printHelp();
    }
}

void WebCmdLine::print_operations(const OptionTable& table) {
    for (const auto& o : table.all()) std::printf("%s ", o->getCmdOption().c_str());
    std::printf("\n");
}

}  // namespace webcfg
