// Test support for the HTTP message-model tests: the shared message capture.
#ifndef HTTP_PROTOCOL_TESTS_HTTP_MSG_CAPTURE_H
#define HTTP_PROTOCOL_TESTS_HTTP_MSG_CAPTURE_H

#include "kvtest/msg_capture.h"

namespace http_test {

using kvtest::Captured;
using kvtest::MessageCapture;

}  // namespace http_test

#endif
