// The server.xml reader on files the tests write in both layouts, and the
// documents it must refuse.
#include <string>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "zkn/config/zkn_server_xml_parser.h"

namespace zkn_config_test {
namespace {

class ServerXml : public TempDir {};

TEST_F(ServerXml, NewerLayout) {
    writeFile(path("config/server.xml"),
              "<?xml version=\"1.0\"?>\n<server><user>webservd</user>\n"
              "<virtual-server><name>a</name><document-root>/srv/a</document-root></virtual-server>\n"
              "<virtual-server><name>b</name><object-file>b-obj.conf</object-file>"
              "<document-root>docs</document-root></virtual-server>\n"
              "<virtual-server><name>c</name></virtual-server></server>\n");
    ZKNServerXmlParser parser;
    ASSERT_EQ(parser.initialize(path("config/server.xml").c_str()), 0u);
    EXPECT_EQ(parser.version(), 2);
    EXPECT_EQ(parser.user(), "webservd");
    ASSERT_EQ(parser.servers().size(), 3u);
    EXPECT_EQ(parser.servers()[0].first, "a");
    EXPECT_EQ(parser.servers()[0].second.documentRoot, "/srv/a");
    EXPECT_EQ(parser.servers()[0].second.objectFile, "obj.conf");
    EXPECT_EQ(parser.servers()[1].second.documentRoot, path("config/docs"));
    EXPECT_EQ(parser.servers()[1].second.objectFile, "b-obj.conf");
    EXPECT_EQ(parser.servers()[2].second.documentRoot, path("config/../docs"));

    writeFile(path("nouser.xml"), "<server><virtual-server><name>x</name></virtual-server></server>");
    ASSERT_EQ(parser.initialize(path("nouser.xml").c_str()), 0u);
    EXPECT_EQ(parser.user(), "root");
    EXPECT_EQ(parser.servers().size(), 1u) << "a second file replaces the servers";
}

TEST_F(ServerXml, OlderLayout) {
    writeFile(path("server.xml"),
              "<SERVER><PROPERTY name=\"docroot\" value=\"/srv/server\"/>\n"
              "<VSCLASS id=\"c1\" objectfile=\"obj1.conf\"><PROPERTY name=\"docroot\" value=\"/srv/class\"/>\n"
              "<VS id=\"own\"><PROPERTY name=\"docroot\" value=\"rel/own\"/></VS><VS id=\"inherits\"/></VSCLASS>\n"
              "<VSCLASS id=\"c2\" objectfile=\"obj2.conf\"><VS id=\"top\"><X><PROPERTY name=\"docroot\" "
              "value=\"/deep\"/></X></VS></VSCLASS></SERVER>\n");
    ZKNServerXmlParser parser;
    ASSERT_EQ(parser.initialize(path("server.xml").c_str()), 0u);
    EXPECT_EQ(parser.version(), 1);
    ASSERT_EQ(parser.servers().size(), 3u);
    EXPECT_EQ(parser.servers()[0].second.documentRoot, "rel/own") << "used as written";
    EXPECT_EQ(parser.servers()[1].second.documentRoot, "/srv/class");
    EXPECT_EQ(parser.servers()[2].second.documentRoot, "/srv/server") << "a nested property is not seen";
    EXPECT_EQ(parser.servers()[2].second.objectFile, "obj2.conf");
}

TEST_F(ServerXml, RefusedDocuments) {
    auto& messages = capture();
    writeFile(path("secret"), "secret text\n");
    const struct {
        const char* name;
        std::string text;
        uint32_t status;
        uint32_t logged;
    } cases[] = {
        {"malformed", "<server><virtual-server><name>a</name></server>", 0x35e1e0ecu, 0x35f023feu},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE server [<!ENTITY e SYSTEM \"file://" + path("secret") +
             "\">]><server><virtual-server><name>&e;</name></virtual-server></server>",
         0x35e1e0ecu, 0x35f023feu},
        {"entity expansion", "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                             "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                             "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                             "<s><virtual-server><name>&d;&d;</name></virtual-server></s>",
         0x35e1e0ecu, 0x35f023feu},
        {"virtual server without name", "<s><virtual-server><object-file>o</object-file></virtual-server></s>",
         0x35e1e0ecu, 0x35f023ffu},
        {"class without objectfile", "<s><VSCLASS><VS id=\"a\"/></VSCLASS></s>", 0x35e1e0ecu, 0x35f023ffu},
        {"server without id", "<s><VSCLASS objectfile=\"o\"><VS/></VSCLASS></s>", 0x35e1e0ecu, 0x35f023ffu},
    };
    for (const auto& c : cases) {
        messages.clear();
        writeFile(path("bad.xml"), c.text);
        ZKNServerXmlParser parser;
        EXPECT_EQ(parser.initialize(path("bad.xml").c_str()), c.status) << c.name;
        EXPECT_NE(messages.textOf(c.logged), "") << c.name;
        for (const auto& server : parser.servers())
            EXPECT_EQ(server.first.find("secret"), std::string::npos) << c.name;
    }
    ZKNServerXmlParser parser;
    EXPECT_EQ(parser.initialize(path("missing.xml").c_str()), 0x35f02004u);
    // An external DTD is never loaded: the document is read without it.
    writeFile(path("dtd.xml"), "<?xml version=\"1.0\"?><!DOCTYPE server SYSTEM \"file://" + path("no-such.dtd") +
                                   "\"><server><virtual-server><name>a</name></virtual-server></server>");
    EXPECT_EQ(parser.initialize(path("dtd.xml").c_str()), 0u);
    EXPECT_EQ(parser.servers().size(), 1u);
}

}  // namespace
}  // namespace zkn_config_test
