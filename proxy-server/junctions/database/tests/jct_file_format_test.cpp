// The junction file format: what a record becomes on disk and what comes
// back, including the documented losses and the refused inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jct_db_support.h"
#include "junctions/ifile.h"
#include "junctions/kvKXjuncent.h"
#include "junctions/migrationException.h"

namespace {

using jct_test::dup;
using jct_test::Record;

// Writes the record through the real writer and returns the file's text. The record is not checked
// here, so a null pointer reaches Write, and its exception passes on to the caller. The temporary
// directory goes away on either path.
std::string writeToText(const tarv_jct_s_t* record) {
    jct_test::TempDir dir;
    const std::string path = dir.file("out.xml");
    {
        ifile out(ZUTF8String_7_0_0(path.c_str()), 'w');
        const ZUTF8String_7_0_0 name("jct");
        kvKXjuncent handle(&out, &name, const_cast<tarv_jct_s_t*>(record));
        handle.Write();
        // The file is closed before it is read back, so that buffered text has reached the disk.
        out.close();
    }
    return jct_test::readFile(path);
}

// Reads a junction file text into the record; "" or the failure's text.
std::string readFromText(const std::string& text, Record& rec) {
    jct_test::TempDir dir;
    const std::string path = dir.file("in.xml");
    jct_test::writeFile(path, text);
    // On failure the record may be partly filled; the caller's Record still releases it.
    // Exceptions of other types are not caught and fail the test.
    try {
        ifile in(ZUTF8String_7_0_0(path.c_str()), 'r');
        kvKXjuncent handle(&in, &rec.r);
        handle.Read();
        return "";
    } catch (const migrationException_& e) {
        return e.what();
    }
}

std::string wrap(const std::string& members) {
    return "<JUNCTION>\n" + members + "</JUNCTION>\n";
}

// Builds a repeatable secret from the characters "!" to "z". Steps of 7 modulo 90 visit all 90
// characters before repeating, so a secret of 90 or more contains "&", "<" and ">", but no zero
// byte. It begins with "!", "(", "/", "6".
std::string secretOfLength(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + (i * 7) % 90));
    return s;
}

// ----------------------------------------------------------------- round trip

struct RoundTrip {
    const char* name;
    // Runs twice per case, once for the record written and once for the expected one, so it must
    // build the same content each time and start from an empty record.
    std::function<void(Record&)> build;
    // Turns a freshly built record into what reading must give back.
    std::function<void(Record&)> expectedLosses;
};

void fullTcp(Record& rec) {
    tarv_jct_s_t& r = rec.r;
    r.jct_point = dup("/app");
    r.type = JCT_TYPE_TCP;
    r.soft_limit = 60;
    // A negative limit shows that the sign is stored.
    r.hard_limit = -5;
    r.active_workers = 7;
    r.partner = dup("a&  b");  // an entity followed by two blanks
    // A single leading blank survives. The case "null and empty texts" has a value starting with
    // two blanks, which is read back as null.
    r.replica_set = dup(" one blank kept");
    tarv_extern_jct_s_t& e = r.ext;
    e.type = JCT_TYPE_TCP;
    // Some of these bits survive only in company: 0x100000 alone is lost in
    // WrittenFormsOfOddValues, and 0x80000 needs a known request encoding such as the 3 set below.
    e.flags = 0x8 | 0x10 | 0x800 | 0x1000 | 0x400 | 0x100 | 0x100000 | 0x200000 | 0x20000000 |
              0x400000 | 0x800000 | 0x2000000 | 0x40000000 | 0x80 | 0x40 | 0x1000000 | 0x8000000 |
              0x20 | 0x20000 | 0x8000 | 0x10000 | 0x10000000 | 0x40000 | 0x80000;
    e.vyn_target = dup("vault<resource>");
    // User and password share one string, separated by the line feed, which has to survive
    // together with the markup characters.
    e.mutual_auth = dup("user\npa&ss<word>");
    e.ruvo_keyfile = dup("/keys/k&<.key");
    e.ruvo_keyfile_pwd = dup(secretOfLength(1000).c_str());
    e.fsso_conf_file = dup("/etc/fsso.conf");
    e.request_encoding = 3;
    tarv_jct_server_s_t& a = rec.addServer();
    a.uuid = jct_test::uuidOf(1);
    a.type = JCT_TYPE_TCP;
    a.host = dup("a&b<c");
    a.port = 8080;
    a.virtual_host = dup("vh.example:8080");
    a.query_contents_url = dup("/cgi-bin/qc?x=1&y=2");
    a.flags = JCT_SERVER_CASE_INSENSITIVE | JCT_SERVER_WIN32;
    a.server_dn = dup("CN=back, O=Example");
    a.local_address = dup("127.0.0.2");
    a.mutual_ssl_port = 8443;
    a.mutual_ssl_virtual_host = dup("ssl.example");
    // The states and counters are not zero here, so a reader that brought them back would be
    // noticed.
    a.server_state = 3;
    a.qc_state = 3;
    a.active_requests = 4;
    a.total_requests = 99;
    a.server_op = SERVER_OP_ONLINE;
    // Adding the second server may move the array, so the reference to the first one must not be
    // used from here on.
    tarv_jct_server_s_t& b = rec.addServer();
    b.uuid = jct_test::uuidOf(2);
    b.type = JCT_TYPE_TCP;
    b.host = dup("second.example");
    b.port = 80;
    b.virtual_host = dup("second.example");
    b.query_contents_url = dup("/qc");
    b.server_dn = dup("CN=second");
    b.jct_flags = 0x1;             // not the junction's: replaced on reading
    b.mutual_auth = dup("stale");  // likewise
    b.server_op = SERVER_OP_THROTTLED;
    // The value does not fit in 32 bits, so cutting it short on the way would show.
    b.when_throttled = 1700000000123LL;
}

// What reading gives back of any remote record: the active-worker count and
// the server counters are not stored; each entry carries the junction's
// flags and mutual-authentication value; a new entry's proxy host is "".
void remoteLosses(Record& rec) {
    tarv_jct_s_t& r = rec.r;
    r.active_workers = 0;
    for (int32_t i = 0; i < r.ext.server_count; ++i) {
        tarv_jct_server_s_t& s = r.ext.servers[i];
        s.server_state = s.qc_state = s.active_requests = s.total_requests = 0;
        s.jct_flags = r.ext.flags;
        free(s.mutual_auth);
        // Either bit of 0x600 makes the junction's value appear in each server entry, as a
        // separate copy because each entry frees its own. In fullTcp, 0x400 is set and "stale"
        // gives way to the junction's value; with fillTcp's flags of 0x2 the result is null.
        s.mutual_auth = (r.ext.flags & 0x600) != 0 ? dup(r.ext.mutual_auth) : nullptr;
        if (s.proxy_host == nullptr) s.proxy_host = dup("");
    }
}

const RoundTrip kRoundTrips[] = {
    {"tcp with every remote field", fullTcp, remoteLosses},
    {"ssl with a certificate label",
     [](Record& rec) {
         jct_test::fillTcp(rec, "/secure", "ssl.example", 443);
         // The type is held by the junction, its remote part and each server. describe prints all
         // three, so they have to change together.
         rec.r.type = rec.r.ext.type = JCT_TYPE_SSL;
         rec.r.ext.servers[0].type = JCT_TYPE_SSL;
         // This replaces fillTcp's 0x2. The server's own copy of the flags is left as it was;
         // remoteLosses brings it into line in the expected record.
         rec.r.ext.flags = 0x4 | 0x200;
         rec.r.ext.mutual_auth = dup("client key label");
     },
     remoteLosses},
    {"tcp through a proxy",
     [](Record& rec) {
         jct_test::fillTcp(rec, "/viaproxy", "inner.example", 8000);
         rec.r.type = rec.r.ext.type = JCT_TYPE_TCP_PROXY;
         tarv_jct_server_s_t& s = rec.r.ext.servers[0];
         s.type = JCT_TYPE_TCP_PROXY;
         // fillTcp allocated an empty string here, which must be released before the pointer is
         // replaced.
         free(s.proxy_host);
         s.proxy_host = dup("proxy.example");
         s.proxy_port = 3128;
     },
     remoteLosses},
    {"mutual junction",
     [](Record& rec) {
         jct_test::fillTcp(rec, "/both", "both.example", 80);
         rec.r.type = rec.r.ext.type = JCT_TYPE_MUTUAL;
         tarv_jct_server_s_t& s = rec.r.ext.servers[0];
         s.type = JCT_TYPE_MUTUAL;
         s.mutual_ssl_port = 443;
         s.mutual_ssl_virtual_host = dup("both-ssl.example");
     },
     remoteLosses},
    {"remote junction without servers",
     [](Record& rec) {
         rec.r.jct_point = dup("/empty");
         rec.r.type = rec.r.ext.type = JCT_TYPE_TCP;
         rec.r.ext.flags = 0x1;
     },
     remoteLosses},
    {"local virtual-host junction",
     [](Record& rec) {
         // Built without fillTcp, which would add a remote part. The point has no leading slash,
         // and the file format keeps it as it is.
         rec.r.jct_point = dup("vhlabel");
         rec.r.type = JCT_TYPE_LOCAL;
         rec.r.partner = dup("other");
         rec.r.local.local_dir = dup("/var/www & <docs>");
         rec.r.local.flags = 0x1000000 | 0x8000000 | 0x4000000;
         rec.r.local.virtual_host = dup("www.example:8080");
     },
     [](Record&) {}},
    {"null and empty texts",
     [](Record& rec) {
         jct_test::fillTcp(rec, "/nulls", "x", 1);
         tarv_jct_server_s_t& s = rec.r.ext.servers[0];
         // The strings from fillTcp are freed before the pointers are cleared together below.
         free(s.host);
         free(s.virtual_host);
         free(s.server_dn);
         free(s.query_contents_url);
         s.host = s.virtual_host = s.server_dn = s.query_contents_url = nullptr;
         s.local_address = dup("");
         rec.r.partner = dup("");
         rec.r.replica_set = dup("  two blanks lost");
         rec.r.ext.vyn_target = dup("");
     },
     [](Record& rec) {
         // remoteLosses runs first, and the changes special to this case follow. The four pointers
         // below are null in the freshly built record, so they can be assigned without a free.
         remoteLosses(rec);
         tarv_jct_server_s_t& s = rec.r.ext.servers[0];
         // The writer puts "null" for these, and "null" is what comes back.
         s.host = dup("null");
         s.virtual_host = dup("null");
         s.server_dn = dup("null");
         s.query_contents_url = dup("null");
         // Empty texts, and values that look like layout, read back null.
         free(s.local_address);
         // Cleared after the free, because the record's destructor releases this pointer too.
         s.local_address = nullptr;
         free(rec.r.partner);
         free(rec.r.replica_set);
         free(rec.r.ext.vyn_target);
         rec.r.partner = rec.r.replica_set = rec.r.ext.vyn_target = nullptr;
     }},
    {"fields the type does not write",
     [](Record& rec) {
         jct_test::fillTcp(rec, "/typed", "h", 2);
         rec.r.local.local_dir = dup("/not/written");
         rec.r.local.virtual_host = dup("nor.this");
     },
     [](Record& rec) {
         remoteLosses(rec);
         free(rec.r.local.local_dir);
         free(rec.r.local.virtual_host);
         // Resets the freed pointers along with the rest, so that the destructor does not release
         // them again.
         rec.r.local = tarv_local_jct_s_t{};
     }},
};

TEST(JctFileFormat, RoundTripKeepsWhatIsStoredAndLosesWhatIsDocumented) {
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        Record original;
        c.build(original);
        const std::string text = writeToText(&original.r);
        Record back;
        ASSERT_EQ(readFromText(text, back), "") << text;
        // A Record cannot be copied, so the expected one is built anew and then altered.
        Record expected;
        c.build(expected);
        c.expectedLosses(expected);
        EXPECT_EQ(jct_test::describe(back.r), jct_test::describe(expected.r)) << text;
        // Whatever the type leaves out never comes back in the other part.
        if (JCT_EXTERN(static_cast<int>(back.r.type))) {
            // describe leaves out the local part of a remote junction, so leftovers there must be
            // checked directly.
            EXPECT_EQ(back.r.local.local_dir, nullptr);
            EXPECT_EQ(back.r.local.virtual_host, nullptr);
        } else {
            EXPECT_EQ(back.r.ext.server_count, 0);
            EXPECT_EQ(back.r.ext.servers, nullptr);
        }
    }
}

TEST(JctFileFormat, SecretsOfAnyLengthComeBackTerminated) {
    // The short lengths cover the different remainders of base64's groups of three bytes, and 3000
    // gives a long encoded text. Length 0 has to come back as an empty string, whereas an empty
    // plain text element reads back as null.
    for (size_t n : {0, 1, 2, 3, 4, 5, 63, 64, 65, 3000}) {
        SCOPED_TRACE(n);
        Record rec;
        jct_test::fillTcp(rec, "/s", "h", 1);
        // Each bit goes with one of the secrets below: 0x10000 with the key file password and
        // 0x400 with the mutual-authentication value.
        rec.r.ext.flags = 0x10000 | 0x400;
        rec.r.ext.ruvo_keyfile = dup("/k");
        rec.r.ext.ruvo_keyfile_pwd = dup(secretOfLength(n).c_str());
        rec.r.ext.mutual_auth = dup(("u\n" + secretOfLength(n)).c_str());
        const std::string text = writeToText(&rec.r);
        // The format only encodes the secret: it must not appear in clear.
        if (n >= 4) {
            // Shorter secrets prove nothing: the empty string is found in any text, and one of a
            // few characters could turn up by chance.
            EXPECT_EQ(text.find(secretOfLength(n)), std::string::npos);
        }
        Record back;
        ASSERT_EQ(readFromText(text, back), "");
        ASSERT_NE(back.r.ext.ruvo_keyfile_pwd, nullptr);
        EXPECT_EQ(std::string(back.r.ext.ruvo_keyfile_pwd), secretOfLength(n));
        EXPECT_EQ(std::string(back.r.ext.mutual_auth), "u\n" + secretOfLength(n));
    }
}

TEST(JctFileFormat, TextOverSeveralReadBuffersAndWithoutAnyCutPoint) {
    // 20000 bytes without ">" fill whole read buffers that have no tag end;
    // the "&" characters make the parser split the text at each reference.
    std::string longValue;
    // A "&" falls on positions 0, 97, 194 and so on, 207 in total, with letters cycling in
    // between. The shifting pattern would reveal a lost, doubled or misplaced piece at a buffer
    // border.
    for (int i = 0; i < 20000; ++i) longValue.push_back(i % 97 == 0 ? '&' : 'a' + i % 26);
    Record rec;
    jct_test::fillTcp(rec, "/long", "h", 1);
    rec.r.ext.fsso_conf_file = dup(longValue.c_str());
    const std::string text = writeToText(&rec.r);
    // Guards the test itself: if the read buffer grew, this fails, and the case would not quietly
    // stop crossing buffer borders.
    ASSERT_GT(text.size(), 2 * ifile::kReadBufferSize);
    Record back;
    ASSERT_EQ(readFromText(text, back), "");
    ASSERT_NE(back.r.ext.fsso_conf_file, nullptr);
    EXPECT_EQ(std::string(back.r.ext.fsso_conf_file), longValue);
    EXPECT_EQ(back.r.ext.server_count, 1);
}

// --------------------------------------------------------------- documented

TEST(JctFileFormat, WrittenFormsOfOddValues) {
    // Each case gives the flags and encoding to store, the line they turn into, and the flags that
    // remain after reading. A form without a clear meaning is written anyway and reads back as no
    // flags: 0x1 | 0x4 becomes "unknown" and then 0.
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t encoding;
        const char* expectedLine;
        uint32_t flagsBack;
    } cases[] = {
        {"identity headers without kinds", 0x10, 0, "\t<CLIENTID>\t</CLIENTID>\n", 0},
        {"two basic-auth modes", 0x1 | 0x4, 0, "\t<BASICAUTH>unknown</BASICAUTH>\n", 0},
        {"unknown request encoding", 0x80000, 5, "\t<REQUESTENCODING>\t</REQUESTENCODING>\n", 0},
        {"all identity kinds", 0x7810, 0, "\t<CLIENTID>insert_all</CLIENTID>\n", 0x7810},
        {"script cookie variants need the cookie", 0x100000, 0,
         "\t<CLIENTID>do not insert</CLIENTID>\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec;
        jct_test::fillTcp(rec, "/odd", "h", 1);
        // Overwrites fillTcp's 0x2, so the basic-authentication bits are those of the case alone.
        rec.r.ext.flags = c.flags;
        rec.r.ext.request_encoding = c.encoding;
        const std::string text = writeToText(&rec.r);
        EXPECT_NE(text.find(c.expectedLine), std::string::npos) << text;
        Record back;
        ASSERT_EQ(readFromText(text, back), "");
        EXPECT_EQ(back.r.ext.flags, c.flagsBack);
        // An encoding the format has no name for is dropped together with its flag, so 5 comes
        // back as 0.
        EXPECT_EQ(back.r.ext.request_encoding, 0u);
    }
}

TEST(JctFileFormat, ReaderToleratesWhatTheWriterNeverWrites) {
    Record rec;
    // Repeated and odd elements follow different rules. A later NAME replaces the earlier one, an
    // unknown JUCTYPE leaves the type as it was, and TARGETYT is accepted without effect, while an
    // unknown element such as COLOUR in RefusedInputsNameTheirFault stops the read.
    const std::string text = wrap(
        "\t<VERSION>6.0</VERSION>\n\t<NAME>/first</NAME>\n\t<NAME>/second</NAME>\n"
        "\t<JUCTYPE>tcp</JUCTYPE>\n\t<JUCTYPE>bogus</JUCTYPE>\n"
        "\t<BASICAUTH>ignore</BASICAUTH>\n\t<BASICAUTH>supply</BASICAUTH>\n"
        "\t<CLIENTID>insert</CLIENTID>\n\t<MINQOP/>\n"
        "\t<CASEINS/>\n"  // before any server: nothing to mark
        "\t<UUID>00000000-0000-0000-0000-000000000001</UUID>\n\t<TCPHOST>p</TCPHOST>\n"
        "\t<TARGETYT>ignored</TARGETYT>\n\t<OPERATIONALMODE>sideways</OPERATIONALMODE>\n"
        "\t<UUID>not a uuid</UUID>\n\t<HOST>h2</HOST>\n\t<WIN32SUP/>\n"
        "\t<OPERATIONALMODE>offline</OPERATIONALMODE>\n");
    ASSERT_EQ(readFromText(text, rec), "");
    EXPECT_STREQ(rec.r.jct_point, "/second");
    EXPECT_EQ(rec.r.type, JCT_TYPE_TCP);
    // The two BASICAUTH values add up, 0x1 and 0x4, instead of the last one winning. CLIENTID
    // "insert" contributes 0x7810, and the empty MINQOP adds nothing.
    EXPECT_EQ(rec.r.ext.flags, 0x1u | 0x4u | 0x7810u);
    // A UUID element opens a new server entry, and the elements after it fill that entry. The
    // second one counts although its text is no UUID.
    ASSERT_EQ(rec.r.ext.server_count, 2);
    const tarv_jct_server_s_t& a = rec.r.ext.servers[0];
    EXPECT_STREQ(a.proxy_host, "p");
    // The unknown mode "sideways" leaves the server online.
    EXPECT_EQ(a.server_op, SERVER_OP_ONLINE);
    // CASEINS came before the first UUID and is not applied later to the server that follows.
    EXPECT_EQ(a.flags, 0u);
    EXPECT_EQ(a.uuid.clock_seq_low, 0x00);
    // The last two digits of the UUID text end up in the last node byte.
    EXPECT_EQ(a.uuid.node[5], 0x01);
    const tarv_jct_server_s_t& b = rec.r.ext.servers[1];
    EXPECT_EQ(b.uuid.time_low, 0u);  // unparsable: zero
    EXPECT_STREQ(b.host, "h2");
    EXPECT_EQ(b.flags, JCT_SERVER_WIN32);
    EXPECT_EQ(b.server_op, SERVER_OP_OFFLINE);
}

TEST(JctFileFormat, SecretWithoutItsZeroByteIsStillTerminated) {
    // "dXNlcg==" is "user" with no zero byte after it.
    Record rec;
    // The password has its "=" padding left out, and is decoded all the same: six digits give the
    // four bytes of "pass".
    ASSERT_EQ(readFromText(wrap("\t<JUCTYPE>tcp</JUCTYPE>\n\t<MUTAUTHBA/>\n"
                                "\t<MUTAUTHBAUP>dXNlcg==</MUTAUTHBAUP>\n"
                                "\t<RUVOKEYFILEPASSWD>cGFzcw</RUVOKEYFILEPASSWD>\n"),
                           rec),
              "");
    EXPECT_STREQ(rec.r.ext.mutual_auth, "user");
    EXPECT_STREQ(rec.r.ext.ruvo_keyfile_pwd, "pass");
    // No flags were set beforehand: both bits come from the elements that were read.
    EXPECT_EQ(rec.r.ext.flags, 0x400u | 0x10000u);
}

TEST(JctFileFormat, TypeNamedTwiceNeverConfusesTheParts) {
    // A file that turns a remote junction into a local one half way: both
    // parts are kept apart, so the record can always be released.
    Record rec;
    const std::string text = wrap(
        "\t<JUCTYPE>tcp</JUCTYPE>\n\t<UUID>00000000-0000-0000-0000-000000000001</UUID>\n"
        "\t<HOST>h</HOST>\n\t<JUCTYPE>local</JUCTYPE>\n\t<DFSLOCDIR>/d</DFSLOCDIR>\n");
    EXPECT_EQ(readFromText(text, rec), "");
    // The last known type wins, unlike "bogus" in ReaderToleratesWhatTheWriterNeverWrites, which
    // changes nothing.
    EXPECT_EQ(rec.r.type, JCT_TYPE_LOCAL);
    EXPECT_STREQ(rec.r.local.local_dir, "/d");
    // The server read while the type was tcp is still in the record, so releasing a record must
    // not depend on its final type.
    EXPECT_EQ(rec.r.ext.server_count, 1);
}

// ------------------------------------------------------------------ refused

TEST(JctFileFormat, RefusedInputsNameTheirFault) {
    // The fault is a part of the expected message. Where a NAME came first, the message includes
    // the point; cases without a NAME expect the text up to the colon. The blank after the colon
    // in the server cases is part of their message.
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    } cases[] = {
        {"malformed XML", "<JUNCTION>\n\t<NAME>x</JUNCTION>\n",
         "Parser failed mismatched tag at line 2"},
        {"not XML at all", "hello\n", "Parser failed"},
        {"empty file", "", "Parser failed"},
        {"unknown element", wrap("\t<NAME>/x</NAME>\n\t<COLOUR>red</COLOUR>\n"),
         "Parser encountered unexpected tag: COLOUR"},
        {"other root element", "<ROUTE>\n</ROUTE>\n", "Parser encountered unexpected tag: ROUTE"},
        {"credential target on a local junction",
         wrap("\t<NAME>/l</NAME>\n\t<JUCTYPE>local</JUCTYPE>\n\t<VYNTARGET>v</VYNTARGET>\n"),
         "Inconsistant operation for junction type:/l "},
        {"local directory on a tcp junction",
         wrap("\t<NAME>/t</NAME>\n\t<JUCTYPE>tcp</JUCTYPE>\n\t<DFSLOCDIR>/d</DFSLOCDIR>\n"),
         "Inconsistant operation for junction type:/t "},
        {"forms file on a local junction",
         wrap("\t<JUCTYPE>local</JUCTYPE>\n\t<FSSOCONFFILE>f</FSSOCONFFILE>\n"),
         "Inconsistant operation for junction type:"},
        {"request encoding on a local junction",
         wrap("\t<JUCTYPE>local</JUCTYPE>\n\t<REQUESTENCODING>utf8_bin</REQUESTENCODING>\n"),
         "Inconsistant operation for junction type:"},
        {"quality of protection with text",
         wrap("\t<JUCTYPE>tcp</JUCTYPE>\n\t<MINQOP>none</MINQOP>\n"),
         "Inconsistant operation for junction type:"},
        {"server on a local junction",
         wrap("\t<NAME>/l</NAME>\n\t<JUCTYPE>local</JUCTYPE>\n\t<HOST>h</HOST>\n"),
         "Inconsistant operation for junction type: /l "},
        {"server before the type", wrap("\t<UUID>00000000-0000-0000-0000-000000000001</UUID>\n"),
         "Inconsistant operation for junction type: "},
        {"unknown request encoding",
         wrap("\t<NAME>/e</NAME>\n\t<JUCTYPE>tcp</JUCTYPE>\n\t<REQUESTENCODING>UTF8_BIN</"
              "REQUESTENCODING>\n"),
         "Inconsistant option for junction encoding:/e "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec;
        // A text that was accepted gives "", in which no fault can be found, so an unexpected
        // success fails the check below as well.
        const std::string fault = readFromText(c.text, rec);
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

TEST(JctFileFormat, TextsTheParserWouldRefuseAreKeptOrRefusedWhenWritten) {
    // Storable values must come back byte for byte. The others are a control character, which XML
    // 1.0 does not allow even as a character reference, and byte sequences that are not valid
    // UTF-8.
    struct Case {
        const char* value;
        bool storable;
    } cases[] = {
        {"a]]>b", true},        // may not stand raw in element text
        {"line\r\nend", true},  // a raw CR would come back as a line feed
        {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"bad \xff byte", false},
        {"control \x01 char", false},
        {"cut \xe2\x82", false},
        {"overlong \xc0\xaf", false},
        {"surrogate \xed\xa0\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Record rec;
        jct_test::fillTcp(rec, "/t", "h", 1);
        rec.r.partner = dup(c.value);
        if (!c.storable) {
            // The refusal must come while writing; otherwise a file would be stored that the
            // parser cannot read again.
            EXPECT_THROW(writeToText(&rec.r), migrationException_);
            continue;
        }
        Record back;
        ASSERT_EQ(readFromText(writeToText(&rec.r), back), "");
        EXPECT_STREQ(back.r.partner, c.value);
    }
}

TEST(JctFileFormat, NullRecordIsAWriteFailure) {
    try {
        // The null pointer reaches Write unchecked. Without an exception the next line fails the
        // test.
        writeToText(nullptr);
        FAIL() << "no exception";
    } catch (const migrationException_& e) {
        // The exception keeps its format and the text to insert apart, so both are checked, with
        // the "%s" still in place.
        EXPECT_EQ(e.getFormat(), "Write failure: %s");
        EXPECT_EQ(e.getInsert(), "Junction info was NULL");
    }
}

}  // namespace
