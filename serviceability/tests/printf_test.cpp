/*
 * Checks the functions that turn a message code and its arguments into text, written to a stream
 * or returned as an allocated string, in the local code set or in UTF-8. The fixture registers a
 * message table and points NLSPATH at an empty directory, so its texts come from the table; the
 * last test uses a catalog instead. Tests that set the program name or depend on its absence, or
 * change the locale, run in a fresh process.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "msg_test_support.h"

namespace {

const unsigned long kHello = make_code(3, "prt", 1);
const unsigned long kUmlaut = make_code(3, "prt", 2);
const unsigned long kEmpty = make_code(3, "prt", 3);
const unsigned long kInsert = make_code(3, "prt", 4);
const unsigned long kUnknown = make_code(3, "prt", 99);

// The literal is split after \x9f because the following e would otherwise be read as another hex
// digit.
const kv_msg_table_row_t print_rows[] = {
    {kHello, "TSPRT0001I   Hello %s, %d."},
    {kUmlaut, "TSPRT0002I   Gr\xc3\xbc\xc3\x9f" "e %s"},
    {kEmpty, ""},
    {kInsert, "%s"},
};

// The static runs the registration once per process, and later calls only assert its stored
// result. The count passed, 4, must match the rows of the table.
void register_rows() {
    static bool done = [] {
        unsigned long st = 0;
        kv_msg_define_msg_table(print_rows, 4, &st);
        return st == 0;
    }();
    ASSERT_TRUE(done);
}

// Captures what a print form writes to a stream.
class Capture {
public:
    Capture() : f_(tmpfile()) {}
    ~Capture() { fclose(f_); }
    FILE* stream() { return f_; }
    // The position after the flush is the number of bytes written, so it sizes the string before
    // the rewind; with nothing written the result is empty.
    std::string text() {
        fflush(f_);
        long n = ftell(f_);
        std::string s(static_cast<size_t>(n), '\0');
        rewind(f_);
        size_t got = fread(s.data(), 1, s.size(), f_);
        s.resize(got);
        return s;
    }

private:
    FILE* f_;
};

// Takes ownership of a string from a print form: copies it, then frees it. A null becomes
// "(null)", which keeps it distinct from an empty text.
std::string take(char* text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override { register_rows(); }
    // Must be declared before path, whose initializer uses this directory.
    TempDir no_catalogs;
    ScopedEnv path{"NLSPATH", no_catalogs.path() + "/%N"};
};

TEST_F(PrintTest, LocalFormsUseTheTextAsFormat) {
    Capture out;
    const std::string want = "TSPRT0001I   Hello you, 3.";
    EXPECT_EQ(kv_fprintf(out.stream(), kHello, "you", 3), static_cast<int>(want.size()));
    EXPECT_EQ(out.text(), want);
    EXPECT_EQ(take(kv_sprintf(kHello, "you", 3)), want);
}

TEST_F(PrintTest, UnknownCodePrintsTheNumberLocallyAndNothingInUtf8) {
    Capture local, utf8;
    char want_text[64];
    // Number 99 has no row, so the text is "Unknown message number 0x3607b063".
    snprintf(want_text, sizeof want_text, "Unknown message number 0x%8.8lx", kUnknown);
    const std::string want = want_text;
    EXPECT_EQ(kv_fprintf(local.stream(), kUnknown), static_cast<int>(want.size()));
    EXPECT_EQ(local.text(), want);
    EXPECT_EQ(take(kv_sprintf(kUnknown)), want);

    EXPECT_EQ(kv_fprintf_utf8(utf8.stream(), kUnknown), -1);
    EXPECT_EQ(utf8.text(), "");
    EXPECT_EQ(kv_sprintf_utf8(kUnknown), nullptr);
    EXPECT_EQ(kv_pgm_sprintf_utf8(kUnknown), nullptr);
}

// An empty text is not an unknown code: the stream forms return 0 rather than -1, and the program
// form writes neither name nor newline. Only the program string form returns null.
TEST_F(PrintTest, EmptyUtf8TextWritesNothing) {
    Capture out;
    EXPECT_EQ(kv_fprintf_utf8(out.stream(), kEmpty), 0);
    EXPECT_EQ(kv_pgm_fprintf_utf8(out.stream(), kEmpty), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(take(kv_sprintf_utf8(kEmpty)), "");
    EXPECT_EQ(kv_pgm_sprintf_utf8(kEmpty), nullptr);
}

TEST_F(PrintTest, LocalStringFormsCutAt4095Bytes) {
    std::string big(5000, 'x');
    std::string s = take(kv_sprintf(kInsert, big.c_str()));
    EXPECT_EQ(s, big.substr(0, 4095));
    // The program name and separator count toward the 4095 bytes.
    EXPECT_EQ(take(kv_pgm_sprintf(kInsert, big.c_str())).size(), 4095u);
    EXPECT_EQ(take(kv_sprintf(kInsert, "short")), "short");
}

TEST_F(PrintTest, Utf8StringFormsGrowPastTheFirstBuffer) {
    std::string big(10000, 'y');
    EXPECT_EQ(take(kv_sprintf_utf8(kInsert, big.c_str())), big);
    Capture out;
    EXPECT_EQ(kv_fprintf_utf8(out.stream(), kInsert, big.c_str()), 10000);
    EXPECT_EQ(out.text(), big);
}

// A process names itself once, for good: in a process of its own, so that
// the records of the other tests keep theirs.
TEST_F(PrintTest, ProgramFormsPutTheNameFirstAndEndTheLine) {
    EXPECT_IN_FRESH_PROCESS([] {
        register_rows();
        unsigned long st = 1;
        kv_svc_set_progname("kvzkncfg", &st);
        const std::string msg = "TSPRT0001I   Hello you, 3.";
        Capture local, utf8;
        // The stream receives 38 bytes, 11 for name and separator, 26 of message and a newline,
        // but the value returned is 26, the message alone. The string forms below have no newline.
        bool ok = kv_pgm_fprintf(local.stream(), kHello, "you", 3) == static_cast<int>(msg.size());
        // Calling same before testing ok prints each mismatch, even after an earlier one.
        ok = same("local", local.text().c_str(), "kvzkncfg:  " + msg + "\n") && ok;
        ok = kv_pgm_fprintf_utf8(utf8.stream(), kHello, "you", 3) == static_cast<int>(msg.size()) && ok;
        ok = same("utf8", utf8.text().c_str(), "kvzkncfg:  " + msg + "\n") && ok;
        ok = same("sprintf", take(kv_pgm_sprintf(kHello, "you", 3)).c_str(), "kvzkncfg:  " + msg) && ok;
        ok = same("sprintf_utf8", take(kv_pgm_sprintf_utf8(kHello, "you", 3)).c_str(), "kvzkncfg:  " + msg) && ok;
        return ok;
    });
}

TEST_F(PrintTest, WithoutProgramNameTheLineStartsWithTheSeparator) {
    EXPECT_IN_FRESH_PROCESS([] {
        register_rows();
        char* s = kv_pgm_sprintf(kHello, "you", 3);
        bool ok = same("pgm", s, ":  TSPRT0001I   Hello you, 3.");
        free(s);
        return ok;
    });
}

// The two umlaut-row letters take two bytes each in UTF-8 and one in ISO-8859-1, so the string has
// 22 bytes while both stream forms write and return 20.
TEST_F(PrintTest, Utf8TextIsPrintedInTheLocalCodeSet) {
    EXPECT_IN_FRESH_PROCESS([] {
        setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
        register_rows();
        Capture printed, local;
        int n = kv_fprintf_utf8(printed.stream(), kUmlaut, "x");
        char* s = kv_sprintf_utf8(kUmlaut, "x");
        int m = kv_fprintf(local.stream(), kUmlaut, "x");
        const std::string latin1 = "TSPRT0002I   Gr\xfc\xdf" "e x";
        bool ok = same("printed", printed.text().c_str(), latin1) && n == static_cast<int>(latin1.size()) &&
                  same("string", s, "TSPRT0002I   Gr\xc3\xbc\xc3\x9f" "e x") &&
                  same("local", local.text().c_str(), latin1) && m == static_cast<int>(latin1.size());
        free(s);
        return ok;
    });
}

// No table row has this component's code, so the text must come from the catalog. The fixture is
// not used because NLSPATH has to lead to a real file here.
TEST(PrintCatalog, CatalogTextIsTheFormat) {
    TempDir dir;
    const unsigned long code = make_code(3, "prc", 1);
    build_catalog(dir.path() + "/C", "kvprc.cat", {{1, "TSPRC0001I   Katalog %s %d"}});
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");
    EXPECT_EQ(take(kv_sprintf(code, "eins", 1)), "TSPRC0001I   Katalog eins 1");
    EXPECT_EQ(take(kv_sprintf_utf8(code, "zwei", 2)), "TSPRC0001I   Katalog zwei 2");
}

}  // namespace
