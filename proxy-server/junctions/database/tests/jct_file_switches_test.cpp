// The parts of the element file layer that nothing in the system uses: the
// quality-of-protection words, the running number and the output switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "jct_db_support.h"
#include "junctions/ifile.h"
#include "junctions/kvKXjuncent.h"
#include "junctions/migrationException.h"

namespace {

TEST(JctFileWords, QualityOfProtection) {
    struct Case {
        const char* word;
        azn_qop_t start;
        azn_qop_t qop;
    };
    for (const Case& c : {Case{"none", 2, AZN_QOP_NONE}, {"authentication", 0, AZN_QOP_AUTHENTICATION},
                          {"auth", 0, AZN_QOP_AUTHENTICATION}, {"privacy", 0, AZN_QOP_PRIVACY},
                          {"priv-x", 0, AZN_QOP_PRIVACY}, {"integrity", 7, 7}, {"None", 5, 5}}) {
        azn_qop_t qop = c.start;
        kvKXjuncent::get_qop(c.word, &qop);
        EXPECT_EQ(qop, c.qop) << c.word;
    }
    EXPECT_STREQ(kvKXjuncent::get_qop_string(AZN_QOP_NONE), "none");
    EXPECT_STREQ(kvKXjuncent::get_qop_string(AZN_QOP_AUTHENTICATION), "authentication");
    EXPECT_STREQ(kvKXjuncent::get_qop_string(AZN_QOP_PRIVACY), "privacy");
    EXPECT_STREQ(kvKXjuncent::get_qop_string(9), "unknown");
}

TEST(JctFileSwitches, MergeCopiesUserDataAndTheSwitchesRestoreTheNormalFile) {
    jct_test::TempDir dir;
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // More than two pieces of 1024 bytes, and a last short one.
    const std::string data = std::string(2500, 'u') + "\n";
    jct_test::writeFile("userData.xml", data);
    {
        ifile out(ZUTF8String_7_0_0("out.xml"), 'w');
        EXPECT_EQ(out.getNextId(), 1);
        EXPECT_EQ(out.getNextId(), 2);
        out.writeStartElement(ZUTF8String_7_0_0("A"), 0);
        out.mergeUserDataFromFiles();
        // The user data's stream was opened for reading: writes to it fail,
        // and the normal file takes them again after the switch back.
        out.setUserFileAsXMLOutputFile();
        EXPECT_THROW(out.writeEmptyElement(ZUTF8String_7_0_0("lost")), migrationException_);
        out.setNormalFileAsXMLOutputFile();
        out.writeEndElement(ZUTF8String_7_0_0("A"));
        out.close();
    }
    EXPECT_EQ(jct_test::readFile("out.xml"), "<A>\n" + data + "</A>\n");
    {
        // Without the file the merge copies nothing.
        unlink("userData.xml");
        FILE* stream = fopen("second.xml", "w");
        ifile out(stream);
        out.mergeUserDataFromFiles();
        out.writeEmptyElement(ZUTF8String_7_0_0("B"));
        // The error switch leaves a stream it does not own open.
        out.setErrorFileAsCurrent();
        EXPECT_EQ(out.getFilename(), stderr);
        EXPECT_EQ(fputs("x", stream), 1);
        fclose(stream);
    }
    EXPECT_EQ(jct_test::readFile("second.xml"), "<B/>\nx");
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace
