// The JSON reader: what it accepts, what it refuses, and look-up by path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "http/json_parser.h"
#include "kv/kv_svc.h"
#include "server/logging/kx_trace_setup.h"

namespace {

struct TreeDeleter {
    void operator()(_JSONOBJECT* object) const { freeJSONObject(object); }
};
using Tree = std::unique_ptr<_JSONOBJECT, TreeDeleter>;

Tree parse(const std::string& text) { return Tree(parseJSONData(text.data(), text.size())); }

// The scalar at `path` as text; "<null>" when there is none.
std::string lookup(const std::string& path, _JSONOBJECT* root) {
    char* text = findNodeString(path.c_str(), root);
    if (text == nullptr) return "<null>";
    std::string out = text;
    freeNodeString(&text);
    EXPECT_EQ(text, nullptr);
    return out;
}

struct ParseCase {
    const char* text;
    bool accepted;
};

TEST(JsonParse, AcceptsObjectsAndRefusesEverythingElse) {
    const ParseCase cases[] = {
        {R"({"a":1})", true},
        {"  {\r\n\t\"a\" : \"v\" }  ", true},
        {R"({"a":[1,{"b":null},[]],"c":{},"d":true,"e":false})", true},
        {R"({"n":-1.5e+3})", true},
        {R"({"n":1-2e})", true},          // number form is not examined
        {R"({"a":1}{"b":2})", true},      // a second object is ignored
        {R"({"a":1} ])", true},           // so is any token after the first object
        {"", false},                      // empty input
        {"   ", false},
        {R"([1,2])", false},              // top level must be an object
        {R"("text")", false},
        {R"(42)", false},
        {R"({"a":1,})", false},           // trailing comma before "}"
        {R"({"a":[1,2,]})", false},       // "," directly before "]"
        {R"({"a":[,]})", false},
        {R"({"a" 1})", false},            // missing colon
        {R"({"a":1)", false},             // unclosed brace
        {R"({"a":[1)", false},            // unclosed array
        {R"({"a":)", false},
        {R"({)", false},
        {R"({"a":1 "b":2})", false},      // missing comma
        {R"({"a":12abc})", false},        // number followed by a letter
        {R"({"a":1:})", false},           // number followed by a colon
        {R"({"a":1} x)", false},          // untokenisable word after the object
        {R"({"a":nul})", false},
        {R"({"a":truex})", false},        // "true" then the untokenisable "x"
        {R"({"a":"open})", false},        // unterminated string
        {R"({1:2})", false},              // names are strings
        {R"({"a":})", false},
        {R"({"a":{"b":1})", false},
        {R"({"a"::1})", false},
    };
    for (const ParseCase& c : cases) {
        Tree tree = parse(c.text);
        EXPECT_EQ(tree != nullptr, c.accepted) << c.text;
    }
}

TEST(JsonParse, EmptyObjectsAndArraysCarryTheEmptyFlag) {
    Tree tree = parse(R"({})");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->empty, 1);
    EXPECT_EQ(tree->members, nullptr);

    tree = parse(R"({"a":[]})");
    ASSERT_NE(tree, nullptr);
    _JSONVALUE* value = findJSONValue(R"(/"a")", tree.get());
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->type, JSON_ARRAY);
    EXPECT_EQ(static_cast<_JSONARRAY*>(value->value)->empty, 1);
    EXPECT_EQ(findJSONValue(R"(/"a"/0)", tree.get()), nullptr);
}

TEST(JsonLookup, PathsIntoTheTree) {
    Tree tree = parse(R"({"a":{"b":[10,"x",true]},"s":"q\"uote","n":-0.5E-7,"z":null,)"
                      R"("f":false,"d":1,"d":2,"e":{}})");
    ASSERT_NE(tree, nullptr);
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {R"(/"a"/"b"/1)", "x"},
        {R"(/"a"/"b"/2)", "true"},
        {R"(/"a"/"b"/0)", "10"},
        {R"(/"a"/"b"/-1)", "10"},          // 0 and below: the first element
        {R"(/"a"/"b"/)", "10"},            // an empty step is index 0
        {R"(/"a"/"b"/3)", "<null>"},       // past the end
        {R"(/"a"/"c")", "<null>"},         // no such member
        {R"(/"a")", "<null>"},             // an object is no scalar
        {R"(/"a"/"b")", "<null>"},         // nor is an array
        {R"(/a)", "<null>"},               // names must be quoted
        {R"("a")", "<null>"},              // paths start with "/"
        {R"(/"a"x)", "<null>"},            // junk after the closing quote
        {R"(/"a)", "<null>"},              // unterminated name
        {R"(/"a"/"b"/1x)", "<null>"},      // index must be all digits
        {R"(/"A")", "<null>"},             // names are case-sensitive
        {R"(/"a"/0)", "<null>"},           // an index step needs an array
        {R"(/"a"/"b"/"c")", "<null>"},     // a name step needs an object
        {R"(/"s")", "q\\\"uote"},          // escapes stay as written
        {R"(/"n")", "-0.5E-7"},            // numbers stay as written
        {R"(/"z")", "null"},
        {R"(/"f")", "false"},
        {R"(/"d")", "1"},                  // the first of two equal names
        {R"(/"e"/"x")", "<null>"},
        {"", "<null>"},
        {"/", "<null>"},                   // index 0 of an object
    };
    for (const auto& c : cases) EXPECT_EQ(lookup(c.path, tree.get()), c.expected) << c.path;

    EXPECT_EQ(findNodeString(nullptr, tree.get()), nullptr);
    EXPECT_EQ(findNodeString(R"(/"s")", nullptr), nullptr);
    // findJSONValue hands back the tree's own value, also for containers.
    _JSONVALUE* a = findJSONValue(R"(/"a")", tree.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, JSON_OBJECT);
    EXPECT_EQ(a, tree->members->value);
}

TEST(JsonLookup, LongIndexStepsAreRefused) {
    Tree tree = parse(R"({"a":[1]})");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(lookup(R"(/"a"/)" + std::string(99, '0'), tree.get()), "1");
    EXPECT_EQ(lookup(R"(/"a"/)" + std::string(100, '0'), tree.get()), "<null>");
    EXPECT_EQ(lookup(R"(/"a"/99999999999999999999)", tree.get()), "<null>");
}

TEST(JsonBounds, NestingIsBoundedAndHostileDepthFailsCleanly) {
    auto nested = [](int depth) {
        std::string text = "{\"a\":";
        for (int i = 1; i < depth; ++i) text += "[";
        text += "1";
        for (int i = 1; i < depth; ++i) text += "]";
        return text + "}";
    };
    EXPECT_NE(parse(nested(kJsonMaxDepth)), nullptr);
    EXPECT_EQ(parse(nested(kJsonMaxDepth + 1)), nullptr);
    // Far past any stack: refused, not a crash.
    EXPECT_EQ(parse(nested(200000)), nullptr);

    std::string objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse(objects), nullptr);
}

TEST(JsonBounds, LongMemberAndElementListsCostNoStack) {
    std::string members = "{";
    std::string elements = "{\"list\":[";
    for (int i = 0; i < 200000; ++i) {
        members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
        elements += (i ? "," : "") + std::to_string(i);
    }
    members += "}";
    elements += "]}";
    Tree tree = parse(members);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(lookup("/\"m199999\"", tree.get()), "199999");
    tree = parse(elements);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(lookup("/\"list\"/199999", tree.get()), "199999");
}

TEST(JsonParse, ReadsOnlyTheGivenLength) {
    const char text[] = R"({"a":1}garbage)";
    Tree tree(parseJSONData(text, 7));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(lookup(R"(/"a")", tree.get()), "1");
    // A NUL inside the length ends the text.
    const char withNul[] = "{\"a\":1}\0[";
    EXPECT_NE(Tree(parseJSONData(withNul, sizeof withNul - 1)), nullptr);
    EXPECT_EQ(Tree(parseJSONData(withNul, 3)), nullptr);
}

TEST(JsonTokens, KindsTextsAndStringEnds) {
    _TOKENS* tokens = getTokens(R"( {"k\"q": [ -1.0e5 , true,false,null ] } )");
    ASSERT_NE(tokens, nullptr);
    const int32_t kinds[] = {JSON_TOKEN_OBJECT_START, JSON_TOKEN_STRING, JSON_TOKEN_OBJECT_SEP,
                             JSON_TOKEN_ARRAY_START,  JSON_TOKEN_NUMBER, JSON_TOKEN_NEXT,
                             JSON_TOKEN_TRUE,         JSON_TOKEN_NEXT,   JSON_TOKEN_FALSE,
                             JSON_TOKEN_NEXT,         JSON_TOKEN_NULL,   JSON_TOKEN_ARRAY_END,
                             JSON_TOKEN_OBJECT_END};
    _TOKENS* t = tokens;
    for (int32_t kind : kinds) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, kind);
        t = t->next;
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_STREQ(tokens->next->text, "k\\\"q");
    EXPECT_STREQ(tokens->next->next->next->next->text, "-1.0e5");
    freeTokens(tokens);

    EXPECT_EQ(getTokens(""), nullptr);
    EXPECT_EQ(countStringBytes("abc\"rest"), 3);
    EXPECT_EQ(countStringBytes("\"x"), 0);
    EXPECT_EQ(countStringBytes("a\\\"b\""), 4);
    EXPECT_EQ(countStringBytes("no end"), -1);
    EXPECT_STREQ(getTokenTypeString(JSON_TOKEN_OBJECT_SEP), "Object Separator");
    EXPECT_STREQ(getTokenTypeString(11), "ERROR undefined token type");
    EXPECT_STREQ(getTokenTypeString(-1), "ERROR undefined token type");
}

TEST(JsonFree, NullIsAcceptedEverywhere) {
    freeJSONObject(nullptr);
    freeJSONValue(nullptr);
    freeJSONArray(nullptr);
    freeJSONNameValues(nullptr);
    freeJSONArrayValues(nullptr);
    freeTokens(nullptr);
    freeNodeName(nullptr);
    freeNodeString(nullptr);
    char* none = nullptr;
    freeNodeString(&none);
    EXPECT_EQ(none, nullptr);
}

// At level 9 of the HTTP component the tokens and the tree are traced.
TEST(JsonDump, TreeAndTokensReachTheTraceAtLevelNine) {
    char dir[] = "/tmp/json_dump.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.log";
    static kv_svc_subcomp_t table[] = {{"http", "jsontest.http", 0, 0}, {nullptr, nullptr, 0, 0}};
    unsigned long st = 0;
    kv_svc_handle_t handle = kv_svc_register(table, "jst", &st);
    ASSERT_EQ(st, 0u);
    kv_svc_debug_routing(("jst:*.9:UTF8FILE:" + path).c_str(), &st);
    ASSERT_EQ(st, 0u);
    dvwtrace_component_t* saved = g_dvw_trace_components[KX_TRACE_HTTP];
    g_dvw_trace_components[KX_TRACE_HTTP] = dvwtrace_init(handle, 0);

    Tree tree = parse(R"({"a":{"b":[10,"x",true]},"e":{},"z":null})");
    EXPECT_NE(tree, nullptr);
    EXPECT_EQ(lookup(R"(/"a"/"b"/1)", tree.get()), "x");

    g_dvw_trace_components[KX_TRACE_HTTP] = saved;
    kv_svc_unregister(handle, &st);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    for (const char* expected : {"parseJSONData: Successfully parsed tokens!", "Token, type[Object Start]",
                                 "Token, type[Number]  [10]", "parseJSONData: Dump of Objects found ...",
                                 "  a : {", "    b : ", "      [", "        10 ,", "  e : {", "  z : null",
                                 "dumpDisectedName: /a", "dumpDisectedName: /1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
