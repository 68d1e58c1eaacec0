// The response junction's hold: the record owns at most one hold taken by a
// junction look-up and gives it back exactly once, when the junction is
// replaced, cleared or the record ends with the request.
#include "http/filters/ClientOutputInfo.h"

#include "junctions/jct_interface.h"

ClientOutputInfo::~ClientOutputInfo() {
    releaseOwned();
    for (Junction*& held : kept_) {
        if (held != nullptr) jct_release(held);
        held = nullptr;
    }
}

void ClientOutputInfo::releaseOwned() {
    Junction* old = junction_;
    const bool owned = ownsJunction_;
    junction_ = nullptr;
    ownsJunction_ = false;
    if (owned && old != nullptr) jct_release(old);
}

void ClientOutputInfo::setResponseJunction(Junction* junction, int owns, bool scripting) {
    releaseOwned();
    junction_ = junction;
    ownsJunction_ = junction != nullptr && owns != 0;
    scripting_ = junction != nullptr && scripting;
}

void ClientOutputInfo::clearResponseJunctionKeepHold() {
    Junction* old = junction_;
    const bool owned = ownsJunction_;
    junction_ = nullptr;
    ownsJunction_ = false;
    scripting_ = false;
    if (!owned || old == nullptr) return;
    if (kept_[0] != nullptr && kept_[1] != nullptr) {
        // Never reached by the junction passes (one kept hold per pass, two
        // passes at most); the oldest hold belongs to a finished pass.
        jct_release(kept_[0]);
        kept_[0] = kept_[1];
        kept_[1] = nullptr;
    }
    (kept_[0] == nullptr ? kept_[0] : kept_[1]) = old;
}
