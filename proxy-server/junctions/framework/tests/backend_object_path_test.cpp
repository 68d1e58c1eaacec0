// The object path a back end acts on, from a request's canonical encoded
// and decoded paths: ";" parameters dropped per segment, dot segments
// resolved after that and never above the junction point.
#include <string>

#include <gtest/gtest.h>

#include "junctions/backend_object_path.h"

namespace {

TEST(BackendObjectPath, ParametersAndDotSegments) {
    struct Case {
        const char* encoded;
        const char* decoded;
        size_t keep;
        BackendPath result;
        const char* path;  // when rewritten
    };
    const Case cases[] = {
        {"/demo/private/", "/demo/private/", 5, BackendPath::same, ""},
        {"/demo/private%3bx/", "/demo/private;x/", 5, BackendPath::same, ""},
        {"/demo/private;x/", "/demo/private;x/", 5, BackendPath::rewritten, "/demo/private/"},
        {"/demo/private;/x", "/demo/private;/x", 5, BackendPath::rewritten, "/demo/private/x"},
        {"/demo/x/..;/private/", "/demo/x/..;/private/", 5, BackendPath::rewritten, "/demo/private/"},
        {"/demo/.;/private/", "/demo/.;/private/", 5, BackendPath::rewritten, "/demo/private/"},
        {"/demo/..;/..;/private", "/demo/..;/..;/private", 5, BackendPath::rewritten, "/demo/private"},
        {"/demo/;x/private", "/demo/;x/private", 5, BackendPath::rewritten, "/demo/private"},
        {"/demo/a;b=c/%70rivate;d", "/demo/a;b=c/private;d", 5, BackendPath::rewritten, "/demo/a/private"},
        {"/demo/x/..;", "/demo/x/..;", 5, BackendPath::rewritten, "/demo/"},
        {"/demo;x", "/demo;x", 5, BackendPath::rewritten, "/demo"},
        {"/a;x/..;/b;y", "/a;x/..;/b;y", 0, BackendPath::rewritten, "/b"},
        {"/;x", "/;x", 0, BackendPath::rewritten, "/"},
        // The decoding fails: a broken escape.
        {"/demo/a;x/%zz", "", 5, BackendPath::unreadable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        std::string out = "untouched";
        EXPECT_EQ(backend_object_path(c.encoded, c.decoded, c.keep, &out), c.result);
        if (c.result == BackendPath::rewritten) {
            EXPECT_EQ(out, c.path);
        } else if (c.result == BackendPath::same) {
            EXPECT_EQ(out, "untouched");
        }
    }
}

}  // namespace
