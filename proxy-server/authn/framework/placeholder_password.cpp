// The password that stands in for an empty form password: drawn at start-up
// from the kernel's random generator, 34 upper-case letters and underscores, never
// logged. Stored passwords are hashed from what users chose, and a login
// never hands this text to anything but the authentication framework, so
// no account can hold it.
#include <sys/random.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "authn/authn_creds.h"

namespace {

constexpr size_t kLength = 34;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;

std::array<char, kLength + 1> placeholder{};
std::once_flag drawn;

void draw() {
    for (size_t i = 0; i < kLength;) {
        unsigned char byte = 0;
        if (getrandom(&byte, 1, 0) != 1) continue;
        // Rejection keeps the letters equally likely.
        if (byte >= 256 - (256 % kAlphabetSize)) continue;
        placeholder[i++] = kAlphabet[byte % kAlphabetSize];
    }
    placeholder[kLength] = '\0';
}

}  // namespace

void authn_placeholder_password_init() {
    std::call_once(drawn, draw);
}

const char* authn_placeholder_password() {
    authn_placeholder_password_init();
    return placeholder.data();
}
