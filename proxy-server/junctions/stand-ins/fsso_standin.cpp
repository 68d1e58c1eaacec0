// Stand-in of forms single sign-on: no junction has a forms sign-on
// configuration yet, so no request is a sign-on request.
#include "junctions/fsso.h"

FssoTransaction* fsso_is_fsso_request(Junction*, HTTPRequest*, unsigned long* status) {
    *status = 0;
    return nullptr;
}

void fsso_handle_request(h_s_t*, FssoTransaction*, Junction*, ClientOutputInfo*, HTTPRequest*,
                         HTTPResponse*, unsigned long* status) {
    *status = 0;
}

void fsso_transaction_cleanup(FssoTransaction** transaction) {
    if (transaction != nullptr) *transaction = nullptr;
}
