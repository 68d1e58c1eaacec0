// The switch-user form's fields.
#include "zkn_su_fields.h"

bool zkn_su_mechanism_offered(std::string_view optionList, std::string_view mechanism) {
    return !mechanism.empty() && optionList.find(mechanism) != std::string_view::npos;
}

ZKNAuthnType zkn_su_authn_type(std::string_view mechanism) {
    const char fifth = mechanism.size() > 4 ? mechanism[4] : '\0';
    switch (fifth) {
    case 'a': return 0x535550;  // 'S','U','P' "passwordOther"
    case 'd': return 0x535553;  // 'S','U','S' "zelqCDSSO"
    case 'e': return 0x535543;  // 'S','U','C' "certificate"
    case 'o': return 0x535554;  // 'S','U','T' "twoFactor"
    case 't': return 0x535548;  // 'S','U','H' "zelqHTTPHeader"
    default: return 0x5355;     // 'S','U' "passwordOther"
    }
}

std::string zkn_su_safe_target(std::string_view target, bool local) {
    return local && !target.empty() ? std::string(target) : std::string("/");
}
