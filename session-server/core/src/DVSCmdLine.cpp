/*
 * Collects options from the argument vector and from response file stanzas through one shared
 * insertion routine, which sends repeated names to a separate table. Since the first occurrence
 * wins, the order of initialize and loadRspFile decides which source takes precedence. The program
 * then looks values up, marks the names it accepts, and asks for the unmarked ones last, because
 * that list is built once.
 */
#include "dvs/DVSCmdLine.h"

#include <string.h>
#include <strings.h>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"

DVSCmdLine::DVSCmdLine() = default;
DVSCmdLine::~DVSCmdLine() = default;

// Copies name and value, so the caller's buffers may go afterwards. file and stanza must be given
// together: stanza is dereferenced whenever file is set.
unsigned long DVSCmdLine::enter(const char* name, int nameLength, const char* value, const DVSStringRef* file,
                                const DVSStringRef* stanza) {
    auto* key = new (std::nothrow) DVSString();
    auto* option = new (std::nothrow) Option();
    bool ok = key != nullptr && option != nullptr && key->set(name, nameLength) &&
              option->value.set(value != nullptr ? value : "");
    if (ok && file != nullptr) ok = option->sourceFile.set(*file) && option->sourceStanza.set(*stanza);
    // The first occurrence counts; later ones are kept in order for the
    // program's report.
    if (ok) ok = options_.find(*key) != nullptr ? duplicates_.addTail(key, option) : options_.add(key, option);
    // A failed insert leaves the pair unowned by either table, so it is freed here.
    if (!ok) {
        delete key;
        delete option;
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_CORE, svc_c_sev_error, WMPSC0151E);
        return WMPSC0151E;
    }
    return 0;
}

unsigned long DVSCmdLine::initialize(int argc, const char** argv) {
    initialised_ = true;
    int i = 0;
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '-') {
        if (!commandName_.set(argv[0])) {
            KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_CORE, svc_c_sev_error, WMPSC0151E);
            return WMPSC0151E;
        }
        hasCommandName_ = true;
        i = 1;
    }
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || argument[0] != '-') continue;
        const char* value = "";
        // "-a 1 -b -c" gives a="1" and empty b and c. A value starting with "-", such as "-5", is
        // taken as the next option's name instead.
        if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') value = argv[++i];
        if (const unsigned long status = enter(argument + 1, -1, value, nullptr, nullptr); status != 0) return status;
    }
    return 0;
}

unsigned long DVSCmdLine::loadRspFile(const DVSStringRef& fileName, const DVSStringRef& stanzaName) {
    DVSStringRef file(fileName);
    DVSStringRef stanza(stanzaName);
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(file.getNullTermData(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) return status;
    unsigned long result = 0;
    // A stanza that is not found adds nothing and still returns 0.
    if (zknStzMoveStanza(f, stanza.getNullTermData())) {
        for (int more = zknStzMoveFirstEntry(f); more && result == 0 && f->key != nullptr;
             more = zknStzMoveNextEntry(f))
            result = enter(f->key, -1, f->value != nullptr ? f->value : "", &file, &stanza);
    }
    zknStzFileClose(f);
    return result;
}

unsigned long DVSCmdLine::findOption(const DVSString& name, DVSStringRef* value) {
    const Option* option = options_.find(name);
    if (option == nullptr) return WMPSC0153E;
    // The view points into the stored option, so it must not outlive this object.
    value->set(option->value);
    return 0;
}

unsigned long DVSCmdLine::findOption(const DVSString& name, bool* value) {
    DVSStringRef text;
    if (const unsigned long status = findOption(name, &text); status != 0) return status;
    if (strcasecmp(text.getData(), "yes") == 0) {
        *value = true;
    } else if (strcasecmp(text.getData(), "no") == 0) {
        *value = false;
    } else {
        // An option given without a value also ends here, with the flag unchanged.
        return WMPSD0311E;
    }
    return 0;
}

void DVSCmdLine::validated(const DVSStringRef& name) {
    // Unknown names are ignored, and entries in duplicates_ are never marked.
    if (Option* option = options_.find(DVSString(name))) option->validated = true;
}

DVSCmdLine::Table& DVSCmdLine::invalidOptions() {
    if (!invalidBuilt_) {
        options_.forEach([this](DVSString& key, Option& option) {
            // invalid_ borrows these pointers and does not own them; options_ alone deletes them.
            if (!option.validated) invalid_.add(&key, &option);
        });
        invalidBuilt_ = true;
    }
    return invalid_;
}

unsigned long DVSCmdLine::getCmdName(DVSStringRef* name) {
    if (!hasCommandName_) return WMPSC0153E;
    name->set(commandName_);
    return 0;
}
