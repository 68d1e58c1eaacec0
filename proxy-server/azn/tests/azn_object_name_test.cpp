// Protected-object names: normalisation, validation and the path operations.
#include <gtest/gtest.h>

#include <string>

#include "azn/KXObjectName.h"
#include "kvtest/in_locale.h"

namespace {

// A name is brought into one form when it is built, or marked as not valid and left with an empty
// text. Tabs become spaces, one space on either side of a slash is dropped, and so is a trailing
// slash, except for the root. Only one space goes: "/a  /b" becomes "/a /b". A missing leading
// slash, an empty element, and CR or LF make the name invalid.
TEST(ObjectName, TextsAreNormalisedOrRefused) {
    struct Case {
        const char* text;
        const char* name;  // null: not valid
    };
    const Case cases[] = {
        {"/a/b/", "/a/b"},   {"/a b", "/a b"},     {"/a\tb", "/a b"},    {"/a /b", "/a/b"},
        {"/a/ b", "/a/b"},   {"/ a", "/a"},        {"/", "/"},           {"/a ", "/a "},
        {"/a  /b", "/a /b"}, {"/a\t\t", "/a  "},   {"//a", nullptr},     {"a/b", nullptr},
        {"", nullptr},       {"/a/ /b", nullptr},  {"/a\rb", nullptr},   {"/a\nb", nullptr},
        {"/a//b", nullptr},  {"/Vortane/web1/jct/x.html", "/Vortane/web1/jct/x.html"},
    };
    for (const Case& c : cases) {
        const KXObjectName name(c.text);
        EXPECT_EQ(name.isValid(), c.name != nullptr) << "[" << c.text << "]";
        EXPECT_EQ(name.text(), c.name != nullptr ? c.name : "") << "[" << c.text << "]";
    }
}

TEST(ObjectName, MultiByteCharactersAfterASeparatorStayWhole) {
    // The locale must be UTF-8 for the bytes to form characters. The function returns an empty
    // text on success and otherwise says what went wrong.
    kvtest::in_locale("C.UTF-8", [] {
        const KXObjectName name("/\xc3\xa9t\xc3\xa9 x/\xe2\x82\xac\tb");
        if (!name.isValid()) return std::string("not valid");
        if (name.text() != "/\xc3\xa9t\xc3\xa9 x/\xe2\x82\xac b") return "got " + name.text();
        return std::string();
    });
}

TEST(ObjectName, AppendAndPrepend) {
    struct Case {
        const char* base;  // null: a name that is not valid
        const char* appended;
        const char* result;
    };
    // A slash is put in where the added text lacks one, and never doubled at the root. Appending
    // to an invalid name starts afresh, so "x" gives "/x", while appending "b//c" makes a good
    // name invalid.
    const Case cases[] = {
        {"/", "/x", "/x"}, {"/a", "x", "/a/x"}, {"/a", "", "/a"}, {"/a", "/x/y/", "/a/x/y"},
        {nullptr, "x", "/x"}, {"/a", "/", "/a"}, {"/a", "b//c", nullptr},
    };
    for (const Case& c : cases) {
        KXObjectName name(c.base != nullptr ? c.base : "bad");
        name.append(c.appended);
        EXPECT_EQ(name.isValid(), c.result != nullptr) << c.appended;
        if (c.result != nullptr) {
            EXPECT_EQ(name.text(), c.result) << c.appended;
        }
    }
    KXObjectName name("/b");
    name.prepend(KXObjectName("/a"));
    EXPECT_EQ(name.text(), "/a/b");
    // An invalid name object is ignored, but prepending the bare text "x" spoils the name, as the
    // result would not begin with a slash.
    name.prepend(KXObjectName("not valid"));
    EXPECT_EQ(name.text(), "/a/b");
    name.prepend("x");
    EXPECT_FALSE(name.isValid());
}

TEST(ObjectName, PathOperations) {
    const KXObjectName abc("/a/b/c");
    EXPECT_EQ(abc.depth(), 3);
    EXPECT_EQ(KXObjectName("/").depth(), 0);
    EXPECT_EQ(KXObjectName("/a").depth(), 1);
    EXPECT_EQ(abc.parent().text(), "/a/b");
    EXPECT_TRUE(abc.parent().isValid());
    EXPECT_EQ(KXObjectName("/a").parent().text(), "/");
    EXPECT_EQ(abc.elementAt(0), "");
    EXPECT_EQ(abc.elementAt(1), "a");
    EXPECT_EQ(abc.elementAt(3), "c");
    // Elements count from 1. Index 0 gives an empty text, and an index past the end gives the last
    // element, here "b".
    EXPECT_EQ(KXObjectName("/a/b").elementAt(3), "b");
    EXPECT_EQ(abc.subString(0), "");
    EXPECT_EQ(abc.subString(1), "/a");
    EXPECT_EQ(abc.subString(2), "/a/b");
    // A count beyond the depth gives the whole name.
    EXPECT_EQ(abc.subString(9), "/a/b/c");

    const KXObjectName a("/a");
    // The argument is the one tested: a.isDescendent(x) asks whether x lies below a, and
    // abc.isAncestor(a) whether a lies above abc. The flag says whether equal names count. Whole
    // elements are compared, so /ab is not below /a.
    EXPECT_FALSE(a.isDescendent(KXObjectName("/ab"), false));
    EXPECT_TRUE(a.isDescendent(KXObjectName("/a/b"), false));
    EXPECT_TRUE(a.isDescendent(a, true));
    EXPECT_FALSE(a.isDescendent(a, false));
    EXPECT_TRUE(KXObjectName("/").isDescendent(a, false));
    EXPECT_TRUE(abc.isAncestor(a, false));
    EXPECT_FALSE(KXObjectName("/ab").isAncestor(a, false));
    EXPECT_TRUE(abc.isAncestor(KXObjectName("/"), false));

    KXObjectName target("/");
    // The argument is changed, one element closer to abc with each call; abc stays as it is.
    abc.walkDown(target);
    EXPECT_EQ(target.text(), "/a");
    abc.walkDown(target);
    EXPECT_EQ(target.text(), "/a/b");
    abc.walkDown(target);
    EXPECT_EQ(target.text(), "/a/b/c");

    KXObjectName walked("/a/b");
    walked.walkUp();
    EXPECT_EQ(walked.text(), "/a");
    walked.walkUp();
    EXPECT_EQ(walked.text(), "/");

    KXObjectName rel("/x/y");
    rel.pushAncestor(KXObjectName("/Vortane"));
    EXPECT_EQ(rel.text(), "/Vortane/x/y");
    rel.popAncestor(KXObjectName("/Vortane"));
    EXPECT_EQ(rel.text(), "/x/y");
    // The root as ancestor changes nothing, and pushing onto the root gives "/top" without a
    // trailing slash.
    rel.pushAncestor(KXObjectName("/"));
    EXPECT_EQ(rel.text(), "/x/y");
    KXObjectName root("/");
    root.pushAncestor(KXObjectName("/top"));
    EXPECT_EQ(root.text(), "/top");
    root.popAncestor(KXObjectName("/top"));
    EXPECT_EQ(root.text(), "/");

    // True when the argument sorts before the object, so sorting with this call puts /b ahead of
    // /a.
    EXPECT_TRUE(KXObjectName("/b").isLessThan(KXObjectName("/a")));
    EXPECT_FALSE(KXObjectName("/a").isLessThan(KXObjectName("/b")));
}

}  // namespace
