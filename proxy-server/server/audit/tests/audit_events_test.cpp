// Authentication and HTTP audit events over the audit library: event
// numbers, texts, session-end reasons, refusals, the HTTP event's status and
// the wrapping of texts for XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authn/authn_type.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "kvtest/scoped_env.h"
#include "server/audit/KXAuditAuthentication.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/audit/KXAuditHttpRequest.h"
#include "server/config/kx_config.h"
#include "server/logging/request_audit_log.h"
#include "wwa_msgs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr unsigned long kPassword = 0x10;  // forms login

// A file that does not exist gives an empty list, so a sink that wrote nothing counts as zero
// records.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The audit sinks of the log set-up in a directory of the test's own, with
// every event wanted.
class AuditEvents : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/audit_events_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Both variables must be set before log_setup, so that the sinks open in this test's
        // directory.
        env_.set("KV_AUDIT_DIR", dir_);
        const std::string conf = dir_ + "/kvaudit.conf";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // log_setup runs. It asks for event 109 in both HTTP sinks.
        std::ofstream(conf) << "[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n";
        env_.set("KV_AUDIT_CONF", conf);
        // kxcfg is shared by all tests in the program, and some of them change these settings, so
        // each test starts by setting them again.
        kxcfg.logging_correct_xml_quoting = 1;
        kxcfg.aznapi_configuration_pre_600_authentication_auditing = 0;
        kxcfg.aznapi_configuration_http_audit_detailed_status = 1;
        log_setup();
    }
    void TearDown() override {
        // The sinks are closed before their directory is removed.
        log_close();
        std::filesystem::remove_all(dir_);
    }

    std::vector<std::string> records(const char* sink) { return lines_of(dir_ + "/" + sink + ".log"); }
    // The successful records come first and the unsuccessful ones after them, not in the order of
    // writing. The last line is the newest one only if no older failure is left in the files.
    std::vector<std::string> authnRecords() {
        std::vector<std::string> all = records("authn.successful");
        for (const std::string& line : records("authn.unsuccessful")) all.push_back(line);
        return all;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    kvtest::ScopedEnv env_;
    std::string dir_;
    // Each test gets a new fixture and so a new handle, but within a test the fields keep their
    // values from one case to the next.
    h_s_t h_;
};

// A given number of -1 asks for a derived one. Step-up wins when both marks are set, a missing
// handle gives the plain number 101, and a given 102 is kept although both marks are set.
TEST_F(AuditEvents, EventNumberOfAnAuthentication) {
    struct Case {
        bool handle;
        uint16_t stepupLevel;
        int reauth;
        int32_t given;
        int32_t expected;
    } const cases[] = {
        {true, 0, 0, -1, 101},  {true, 2, 0, -1, 105}, {true, 0, 1, -1, 106},
        {true, 2, 1, -1, 105},  {false, 0, 0, -1, 101}, {true, 2, 1, 102, 102},
    };
    for (const Case& c : cases) {
        h_.stepup_level = c.stepupLevel;
        h_.reauth_in_progress = c.reauth;
        KXAuditAuthentication event(0, c.handle ? &h_ : nullptr, c.given);
        EXPECT_EQ(event.eventNumber(), c.expected);
        ASSERT_EQ(event.init(nullptr), 1);
        event.setCred(0, nullptr, "alice", nullptr);
        // The handle is passed even in the case built without one: setMoreAttributes does not use
        // that argument.
        event.setMoreAttributes(&h_, kPassword, nullptr);
        EXPECT_EQ(event.commit(), 0);
    }
    const std::vector<std::string> lines = records("authn.successful");
    // Every case has status 0, so all records go to this one sink in the order of the cases, and
    // an index serves for both lists.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], HasSubstr("\"event\":" + std::to_string(cases[i].expected) + ",\"outcome\":0"));
        EXPECT_THAT(lines[i], HasSubstr("\"dvtrc authntype\":\"formsPassword\",\"dvtrc resource\":\"7\""));
    }
}

// The principal "al<ice" shows that the name is escaped while the tags of "<username>" are not.
// The codes 0x1321212c and 0x13212131 are the two ends of the new-password range, and 0x13212132
// just above it has a text of its own. The code 0x13212199 matches no special case, so its text
// depends on the event number.
TEST_F(AuditEvents, TextOfAnAuthenticationByStatus) {
    struct Case {
        unsigned long status;
        int32_t event;
        const char* text;  // null: none
    } const cases[] = {
        {0, 102, "Changed Password for al&#x003c;ice"},
        {0, 101, nullptr},
        {0x132120c8, 101, "Password Failure: al&#x003c;ice"},
        {0x132120cd, 101, "Account invalid: al&#x003c;ice"},
        {0x132120dc, 101, "Continuation needed: al&#x003c;ice"},
        {0x1321212c, 102, "Change Password : Invalid New Password for al&#x003c;ice"},
        {0x13212131, 101, "Change Password : Invalid New Password for al&#x003c;ice"},
        {0x13212132, 101, "Account Lock-out: al&#x003c;ice"},
        {0x13212199, 102, "Change Password Failed for al&#x003c;ice"},
        {0x13212199, 101, "<username>al&#x003c;ice</username>"},
    };
    for (const Case& c : cases) {
        KXAuditAuthentication event(c.status, &h_, c.event);
        // The reason is given in every case, but init records it for a failure and not for status
        // 0. The check at the end of the loop therefore looks for the reason in the one and for
        // the status in the other.
        ASSERT_EQ(event.init("because"), 1);
        event.setCred(0, nullptr, "al<ice", nullptr);
        event.setMoreAttributes(&h_, kPassword, "admin");
        ASSERT_EQ(event.commit(), 0);
        const std::vector<std::string> lines = authnRecords();
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back();
        if (c.text == nullptr) {
            // Status 0 with event 101 has no format, so the record must lack the text field
            // altogether.
            EXPECT_THAT(line, Not(HasSubstr("\"text\""))) << line;
        } else {
            // The status is printed in hexadecimal, as it is written in the table.
            EXPECT_THAT(line, HasSubstr("\"text\":\"" + std::string(c.text) + "\"")) << std::hex << c.status;
        }
        EXPECT_THAT(line, HasSubstr("\"dvtrc suadmin\":\"admin\""));
        EXPECT_THAT(line, HasSubstr(c.status != 0 ? "\"dvtrc reason\":\"because\"" : "\"dvtrc status\":\"0\""));
        // Both files are removed so that the next case finds its own record last. Otherwise an old
        // failure would follow a new success in authnRecords.
        std::filesystem::remove(dir_ + "/authn.successful.log");
        std::filesystem::remove(dir_ + "/authn.unsuccessful.log");
        // The sinks write to the files they opened: start them again.
        log_close();
        log_setup();
    }
}

// The session code 7 and the credential codes 5 and 9 match no case, so a row with one of them
// shows the effect of the other column. In {6, 2} both codes are known and the session one
// decides.
TEST_F(AuditEvents, SessionEndReasons) {
    struct Case {
        int32_t session;
        int32_t credential;
        const char* reason;
    } const cases[] = {
        {0, 9, "idleTimeout"},        {2, 9, "idleTimeout"},          {1, 9, "sessionExpired"},
        {3, 9, "userLoggedOut"},      {4, 9, "sessionTerminatedByAdmin"}, {7, 0, "idleTimeout"},
        {7, 1, "sessionDisplaced"},   {7, 2, "sessionTerminatedByAdmin"}, {7, 3, "reauthLockout"},
        {7, 4, "userLoggedOut"},      {7, 5, nullptr},                {6, 2, "serverShutdown"},
    };
    for (const Case& c : cases) {
        const char* got = KXAuditAuthentication::terminateReason(c.session, c.credential);
        // EXPECT_STREQ takes two null pointers as equal, which the {7, 5} row needs.
        EXPECT_STREQ(got, c.reason) << c.session << "/" << c.credential;
    }
    KXAuditAuthentication ended(0, &h_, KX_AUDIT_SESSION_END);
    ASSERT_EQ(ended.init(nullptr), 1);
    // Credential reason 0 alone would mean "idleTimeout", so the expected "userLoggedOut" shows
    // that the session reason wins here too.
    ended.setTerminateReason(3, 0);
    EXPECT_EQ(ended.commit(), 0);
    ASSERT_EQ(records("authn.successful").size(), 1u);
    EXPECT_THAT(records("authn.successful")[0], HasSubstr("\"dvtrc termreason\":\"userLoggedOut\""));

    // An unknown pair is reported and nothing is sent.
    KXAuditAuthentication unknown(0, &h_, KX_AUDIT_SESSION_END);
    // The start succeeds because the refusal comes later, from setTerminateReason. The event is
    // then open but must not be sent.
    ASSERT_EQ(unknown.init(nullptr), 1);
    unknown.setTerminateReason(9, 9);
    EXPECT_NE(unknown.commit(), 0);
    // The whole list is compared, so the first event must not have produced a message either.
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA2735W});
    // The one record is that of the first event.
    EXPECT_EQ(records("authn.successful").size(), 1u);
}

// The two refusals come at different times: an unknown type fails an event that has already
// started, while the pre-600 setting stops the event from starting at all.
TEST_F(AuditEvents, UnknownAuthenticationTypeAndPre600AuditingSendNothing) {
    KXAuditAuthentication unknownType(0x13212199, &h_, -1);
    ASSERT_EQ(unknownType.init("x"), 1);
    unknownType.setMoreAttributes(&h_, 0x1000, nullptr);  // no type has this bit
    EXPECT_NE(unknownType.commit(), 0);
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA2734W});

    // The constructor reads the setting, so it has to be in place before the event is built.
    kxcfg.aznapi_configuration_pre_600_authentication_auditing = 1;
    KXAuditAuthentication old(0, &h_, -1);
    EXPECT_EQ(old.init(nullptr), 0);
    // The type is a known one, and with no event started the attributes go nowhere. The call must
    // do no harm and must not clear the refusal.
    old.setMoreAttributes(&h_, kPassword, nullptr);
    EXPECT_NE(old.commit(), 0);
    kxcfg.aznapi_configuration_pre_600_authentication_auditing = 0;
    // Both sinks are read, since the first event had a failure status and the second a success
    // status.
    EXPECT_TRUE(authnRecords().empty());
}

// The first two rows have the detailed status off, so the given status stands whatever the
// response says. The others go down the order of precedence: authentication failure, authorization
// denial, other request failure, the given status, and last the HTTP code, where 200 and 304 count
// as success and 404 becomes the status.
TEST_F(AuditEvents, StatusOfTheHttpEvent) {
    struct Case {
        const char* name;
        bool detailed;
        unsigned long authnFailure;
        unsigned long requestFailure;
        bool aznFailure;
        unsigned long status;
        uint32_t http;
        unsigned long expectedStatus;
        const char* expectedReason;
    } const cases[] = {
        {"plain success", false, 0, 0, false, 0, 404, 0, "application specific"},
        {"plain failure", false, 0, 0, false, 0x38cf0424, 400, 0x38cf0424, "application specific"},
        {"authentication first", true, 0x132120cc, 0x38cf0427, true, 0x38cf0424, 403, 0x132120cc, "passwordExpired"},
        {"authorization denial", true, 0, 0x38cf0427, true, 0, 403, 0x38cf0427, "unauthorized"},
        {"other request failure", true, 0, 0x38cf0432, false, 0, 503, 0x38cf0432, "application specific"},
        {"road status", true, 0, 0, false, 0x38cf0424, 400, 0x38cf0424, "application specific"},
        {"not modified", true, 0, 0, false, 0, 304, 0, nullptr},
        {"ok", true, 0, 0, false, 0, 200, 0, nullptr},
        {"not found", true, 0, 0, false, 0, 404, 404, "application specific"},
    };
    for (const Case& c : cases) {
        kxcfg.aznapi_configuration_http_audit_detailed_status = c.detailed ? 1 : 0;
        KXAuditAuthn authn;
        authn.setFailReason(c.authnFailure);
        KXAuditHttpReqData request;
        // A code of 0 records no failure, so rows without one can make the same call.
        request.setReqFailReason(c.requestFailure, c.aznFailure ? 1 : 0);
        // The handle points at objects that live for one pass of the loop. The pointers are set
        // again in each pass and cleared after the last, so that none outlives its object.
        h_.authn_audit = &authn;
        h_.request_audit = &request;
        HTTPResponse response(0);
        response.statusCode = c.http;
        KXAuditHttpRequest event(c.status, &response, &h_);
        EXPECT_EQ(event.statusCode(), c.expectedStatus) << c.name;
        EXPECT_EQ(event.outcome(), c.expectedStatus != 0 ? 1 : 0) << c.name;
        EXPECT_STREQ(event.reasonText(), c.expectedReason) << c.name;
        EXPECT_EQ(event.eventNumber(), 109);
        // No reason is given to init, as the one under test is held by the event and read through
        // reasonText.
        ASSERT_EQ(event.init(nullptr), 1) << c.name;
        EXPECT_EQ(event.commit(), 0);
    }
    h_.authn_audit = nullptr;
    h_.request_audit = nullptr;
    // The sink follows the derived status.
    size_t failures = 0;
    // Six of the nine rows expect a non-zero status. The "not found" row is among them although
    // its given status is 0, so the sink must have been chosen from the derived code.
    for (const Case& c : cases) failures += c.expectedStatus != 0 ? 1 : 0;
    EXPECT_EQ(records("http.unsuccessful").size(), failures);
    EXPECT_EQ(records("http.successful").size(), std::size(cases) - failures);
}

// With correct quoting on, the five special characters become references, and "]]>" needs no more
// than that for its last character. With it off, each "]]>" is split over two sections, so two in
// a row give three sections. A bare "]]" is left whole, because no ">" follows it in the text.
TEST_F(AuditEvents, WrappingForXml) {
    struct Case {
        int correctQuoting;
        const char* text;
        const char* wrapped;  // null: none
    } const cases[] = {
        {1, "a<b>&\"c'", "a&#x003c;b&#x003e;&#x0026;&#x0022;c&#x0027;"},
        {1, "]]>", "]]&#x003e;"},
        {0, "a<b>", "<![CDATA[a<b>]]>"},
        {0, "x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {0, "]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {0, "]]", "<![CDATA[]]]]>"},
        {1, "", nullptr},
        {0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        kxcfg.logging_correct_xml_quoting = c.correctQuoting;
        // The pointer starts as a non-null value, so the two rows that expect null prove that
        // wrapXMLMessage writes it even when there is nothing to wrap.
        char* out = reinterpret_cast<char*>(1);
        KXAuditHttpRequest::wrapXMLMessage(c.text, &out);
        EXPECT_STREQ(out, c.wrapped) << (c.text != nullptr ? c.text : "(null)");
        std::free(out);
    }
}

}  // namespace
