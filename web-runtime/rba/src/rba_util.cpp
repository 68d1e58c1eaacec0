/*
 * Holds helpers that turn configuration text into numbers and C arrays and free a decision
 * service's answer. Failures are reported through the shared catalogue and trace, and the number
 * reader throws instead. The C functions own their results by malloc rules, so allocation and
 * release must stay matched.
 */
#include "rba_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NROXException.h"
#include "RBAMsg.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

// Null gives 0. For example "0x1F" gives 31, "017" gives 15 and "12abc" gives 12 with a trace
// line.
unsigned long stringToUnsignedLong(const char* text) {
    if (text == nullptr) return 0;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0) {
        // The text is the format itself, unexpanded.
        throw ParseException("Problem converting string to unsigned long using strtoul. String was %s, errno is %d");
    }
    if (end != nullptr && *end != '\0')
        DVWSOAP_TRACE(&nroxtrc, 9, "Text after the number is ignored: %s\n", text);
    return value;
}

extern "C" {

bool nrox_load_entry_with_obfuscation_support(const char* config_file, const char* stanza, const char* qualifier,
                                              const char* key, char*** values_out, int quiet) {
    if (values_out == nullptr) return false;
    *values_out = nullptr;
    // Stanza "a" with qualifier "b" is looked up as "a:b".
    std::string name = stanza != nullptr ? stanza : "";
    if (qualifier != nullptr && *qualifier != '\0') name += std::string(":") + qualifier;
    std::vector<std::string> values;
    try {
        std::unique_ptr<ZProperties_7_0_0> properties = ZProperties_7_0_0::getPropertiesFor(
            config_file != nullptr ? config_file : "", ZStanzaFileProperties_7_0_0::getFactory(), 0);
        values = properties->getValues(name, key != nullptr ? key : "");
    } catch (const ZException_7_0_0&) {
        // An unreadable file is treated like a key without values, so both end in the same report
        // below.
        values.clear();
    }
    if (values.empty()) {
        if (quiet == 0) {
            if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0303E, key, name.c_str());
            DVWSOAP_TRACE(&nroxtrc, 1, "A required configuration entry, %s, under the %s stanza is missing\n", key,
                          name.c_str());
        }
        return false;
    }
    // The extra zeroed slot is the NULL that ends the array.
    auto** out = static_cast<char**>(std::calloc(values.size() + 1, sizeof(char*)));
    if (out == nullptr) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0315E);
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        out[i] = strdup(values[i].c_str());
        if (out[i] == nullptr) {
            // Frees the copies made so far; *values_out is still null, so the caller receives no
            // partial array.
            for (size_t j = 0; j < i; ++j) std::free(out[j]);
            std::free(out);
            if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0315E);
            return false;
        }
    }
    *values_out = out;
    return true;
}

void nrox_eas_cleanup(bexsec_axiscpp::AnyType** answer) {
    if (answer == nullptr || *answer == nullptr) return;
    bexsec_axiscpp::AnyType* any = *answer;
    // Elements and array come from malloc and the AnyType from new, so each is released its own
    // way.
    for (int i = 0; i < any->_size; ++i) std::free(any->_array[i]);
    std::free(any->_array);
    delete any;
    *answer = nullptr;
}

}  // extern "C"
