// Test support for the containers, file and MIME tests: the shared message
// capture, run in the C locale and seeing FATAL records too.
#ifndef DVWEB_TESTS_CONTAINERS_MSG_CAPTURE_H
#define DVWEB_TESTS_CONTAINERS_MSG_CAPTURE_H

#include <clocale>
#include <cstdlib>

#include "kvtest/msg_capture.h"

namespace containers_test {

using kvtest::Captured;
using kvtest::MessageCapture;

inline const bool kCaptureConfigured = [] {
    MessageCapture::onFirstUse = [](MessageCapture& capture) {
        setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
        capture.route({"FATAL"});
    };
    return true;
}();

}  // namespace containers_test

#endif
