// A back end's login page through the forms single-sign-on module's form
// choice and field harvest, the harvest's serialised form read back, and
// the serialised hidden fields as another server would send them.
// Input: the page; its first line also serves as a serialised hidden value.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_html_parser.h"
#include "zkn_fsso_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZKNFSSOFormFilter* filter = [] {
        auto* f = new ZKNFSSOFormFilter("www", "fsso", "app-login");
        f->m_loginPage = "/app/login*";
        f->m_formAction = "*check*";
        f->m_rawRules = {{"user", "string:alice"}, {"\"pass\"", "string:'x'"}};
        f->initialize();
        return f;
    }();
    const ZKNBuffer page(reinterpret_cast<const char*>(data), static_cast<int>(size));
    ZKNHTMLParser parser(page);
    std::string action;
    ZKNFSSOSessionData::Method method = ZKNFSSOSessionData::kUnknown;
    uint32_t status = 0;
    ZKNFSSOSessionData harvest(ZKNStringRef("fsso"));
    if (zkn_fsso_choose_form(parser, *filter, nullptr, nullptr, &action, &method, &status))
        harvest.captureFormControls(nullptr, action, method, parser);

    ZKNSessionDataStrings table;
    harvest.getData(table);
    ZKNFSSOSessionData restored(ZKNStringRef("fsso"));
    restored.setData(table);

    size_t line = 0;
    while (line < size && data[line] != '\n') ++line;
    ZKNSessionDataStrings sent;
    sent.addString(ZKNFSSOSessionData::m_hiddenAnswersName,
                   ZKNStringRef(reinterpret_cast<const char*>(data), static_cast<int>(line)));
    sent.addString(ZKNFSSOSessionData::m_methodName, ZKNStringRef("POST"));
    ZKNFSSOSessionData other(ZKNStringRef("fsso"));
    other.setData(sent);
    return 0;
}
