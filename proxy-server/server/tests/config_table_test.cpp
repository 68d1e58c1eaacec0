// Loading the shipped configuration, the presence rules of the table, and the
// configurations that read_config refuses.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "config_test_support.h"
#include "kvtest/token_key_file.h"

namespace {

using kxcfg_test::ConfigFixture;
using kxcfg_test::ConfigText;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Edits a private copy of the shipped configuration, loads it, and compares the process-wide
// settings and the text on standard error with what is expected. Edits made through ConfigText go
// to one file at path_, and the protected values are stored under that same path, so the path must
// not change after SetUp. Configurations that should be accepted are loaded in this process; those
// that should be refused run inside EXPECT_EXIT, where a child process takes the exit. A test that
// loads more than once has to reset the settings between loads. The presence tests build their
// cases from the loader's own tables, and the refusals run from one parameter list.
class ConfigTable : public ConfigFixture {};

// The settings a failover handle needs, with a key file of its own.
void addFailoverKeys(ConfigText& text, const std::string& dir) {
    // The key file is made inside the test's private directory, so TearDown removes it together
    // with the configuration.
    text.set("failover", "failover-cookies-keyfile", kvtest::writeTokenKeyFile(dir + "/failover.key"));
    // These entries go in through set, which replaces an entry already in the stanza, so calling
    // this on the shipped text does not leave two values for one key.
    text.set("failover", "failover-cookie-lifetime", "60");
    text.set("failover", "failover-update-cookie", "-1");
    text.set("failover", "use-utf8", "yes");
    text.set("failover", "failover-require-lifetime-timestamp-validation", "no");
    text.set("failover", "failover-require-activity-timestamp-validation", "no");
}

// Nothing is edited here beyond the server root and snapshot log that shipped() moves, so a
// changed value in the shipped file shows up as a failure in this test.
TEST_F(ConfigTable, ShippedConfigurationLoadsAndDerivesItsSettings) {
    load(shipped());
    EXPECT_EQ(kxcfg.ip_support_level, 1);
    EXPECT_EQ(kxcfg.server_worker_threads, 1000);
    EXPECT_EQ(kxcfg.junction_max_cached_persistent_connections, 600);
    EXPECT_EQ(kxcfg.ba_auth.http, 1);
    EXPECT_EQ(kxcfg.ba_auth.https, 1);
    EXPECT_EQ(kxcfg.http_authn_enabled, 1);
    EXPECT_EQ(kxcfg.utf8_url_option, UTF8_DECODE_AUTO);
    EXPECT_EQ(kxcfg.utf8_qstring_option, UTF8_DECODE_NO);
    EXPECT_EQ(kxcfg.process_root_mode, 1);
    EXPECT_EQ(kxcfg.client_keepalive_time, 5);
    EXPECT_EQ(kxcfg.base_crypto_library, 548);
    EXPECT_STREQ(kxcfg.tcp_session_cookie_name2, "KV-H-session-id_2");
    EXPECT_STREQ(kxcfg.ssl_session_cookie_name2, "KV-S-session-id_2");
    EXPECT_STREQ(kxcfg.fq_host_name, "localhost");
    // This value and the next are the ones SetUp puts in the secrets store for path_. Seeing them
    // in kxcfg shows that the loader looked them up there under the path of the file it read.
    EXPECT_STREQ(kxcfg.junction_basicauth_dummy_passwd, "dummy-secret");
    EXPECT_STREQ(kxcfg.aznapi_configuration_kv_user_pwd, "kv-user-secret");
    EXPECT_STREQ(kxcfg.ba_basic_auth_realm, "Corvane Security Davrel for Web");
    EXPECT_STREQ(kxcfg.junction_ping_method, "HEAD");
    // Relative path settings are taken below the server root.
    const std::string root = dir_ + "/root";
    EXPECT_EQ(std::string(kxcfg.content_error_dir), root + "/errors");
    EXPECT_EQ(std::string(kxcfg.acnt_mgt_mgt_pages_root), root + "/lib/html");
    // Page macros are filtered strictly unless the administrator says not.
    EXPECT_EQ(kxcfg.content_strict_macro_filtering, 1);
    EXPECT_EQ(std::string(kxcfg.server_dynurl_map), root + "/lib/dynurl.conf");
    EXPECT_EQ(std::string(kxcfg.junction_junction_db), root + "/jct");
    // Protected values never come from the file itself.
    EXPECT_THAT(kxcfg_test::shipped_config(), Not(::testing::ContainsRegex("\nbasicauth-dummy-passwd *=")));
}

// Covers four shapes of path: a root with a trailing slash, a missing setting, an absolute path
// and a relative one.
TEST_F(ConfigTable, PathsAreMadeAbsoluteBelowTheServerRoot) {
    const std::string root = dir_ + "/root";
    ConfigText text = shipped();
    text.set("server", "server-root", root + "/");  // the trailing "/" is dropped
    text.remove("server", "dynurl-map");
    // A value that begins with "/" is expected back unchanged, whereas "pages" below becomes the
    // server root plus "/pages".
    text.set("content", "error-dir", "/abs/errors");
    text.set("acnt-mgt", "mgt-pages-root", "pages");
    load(text);
    EXPECT_STREQ(kxcfg.server_server_root, root.c_str());
    // A removed dynurl-map does not end as null: the field holds the bare root with a slash. With
    // a root of /tmp/x/root it reads /tmp/x/root/, so code that tests for an unset map cannot rely
    // on a null pointer.
    EXPECT_EQ(std::string(kxcfg.server_dynurl_map), root + "/");
    EXPECT_STREQ(kxcfg.content_error_dir, "/abs/errors");
    EXPECT_EQ(std::string(kxcfg.acnt_mgt_mgt_pages_root), root + "/pages");
}

// The positive counterpart of the FailoverSessionId refusals below: the same switches, but with
// the attribute named in the add, restore and refresh stanzas.
TEST_F(ConfigTable, FailoverSessionIdPassesWhenEveryAttributeStanzaCarriesIt) {
    ConfigText text = shipped();
    text.set("failover", "failover-auth", "both");
    text.set("failover", "failover-include-session-id", "yes");
    text.set("failover", "failover-cookie-domain", "example.com");
    addFailoverKeys(text, dir_);
    // add writes directly under the stanza header, so this entry and the refresh entry below stand
    // above the shipped ones. That matters for the refresh stanza, whose shipped "tagvalue_* =
    // refresh" matches the same attribute.
    text.add("failover-add-attributes", "tagvalue_failover_dvweb_session_id", "add");
    // The restore stanza may name the attribute by a pattern: tagvalue_failover_* covers
    // tagvalue_failover_dvweb_session_id.
    text.add("failover-restore-attributes", "tagvalue_failover_*", "preserve");
    text.add("credential-refresh-attributes", "tagvalue_failover_dvweb_session_id", "preserve");
    load(text);
    // Loading with failover switched on creates this handle. TearDown releases it before it resets
    // the settings.
    EXPECT_NE(kxcfg.failover_handle, nullptr);
    EXPECT_STREQ(kxcfg.failover_failover_cookie_domain, ".example.com");  // a leading "." is added
    EXPECT_EQ(kxcfg.http_authn_enabled, 1);
}

TEST_F(ConfigTable, LaterSpellingOfTheTrailingBlankSwitchWins) {
    ConfigText text = shipped();
    // Call order is not file order. If the shipped file holds neither key, each set inserts below
    // the header, so the second call lands on top: "tailing = yes", then "trailing = no". The
    // lower line supplies the expected 0. Swapping the two calls would then swap the outcome.
    text.set("server", "disallow-trailing-spaced-usernames", "no");
    text.set("server", "disallow-tailing-spaced-usernames", "yes");
    load(text);
    EXPECT_EQ(kxcfg.server_disallow_trailing_spaced_usernames, 0);
}

// One row per limit. The pointer to member lets a single loop read a different kxcfg field for
// each row.
struct Floor {
    const char* stanza;
    const char* key;
    int32_t KxConfig::*field;
    int32_t raisedTo;
};

// Limits below their floors are raised with a warning naming the key;
// values above are kept.
TEST_F(ConfigTable, ReadLimitsAreRaisedToTheirFloorsWithAWarning) {
    const Floor floors[] = {
        {"server", "max-client-read", &KxConfig::server_max_client_read, 32768},
        {"junction", "max-jct-read", &KxConfig::junction_max_jct_read, 65536},
        {"server", "request-body-max-read", &KxConfig::server_request_body_max_read, 512},
    };
    for (const Floor& f : floors) {
        SCOPED_TRACE(f.key);
        // The fixture resets the settings once per test, but this loop loads twice per row.
        // Without these resets a value from the previous load could be mistaken for the result of
        // this one.
        kx_config_reset();
        kx_config_options_reset();
        ConfigText text = shipped();
        // 100 lies under the smallest of the three floors, 512, so one value serves for all rows.
        text.set(f.stanza, f.key, "100");
        ::testing::internal::CaptureStderr();
        load(text);
        // Fetching the text also ends the capture. It has to happen before the next CaptureStderr,
        // because GoogleTest allows one stderr capture at a time. The warning arrives here because
        // SetUp routes warnings to standard error.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kxcfg.*f.field, f.raisedTo);
        EXPECT_THAT(err, HasSubstr(std::string("Configuration item value has been assumed for ") + f.key));

        kx_config_reset();
        kx_config_options_reset();
        // set replaces the "100" line in the same text. One above the floor, for example 32769 for
        // max-client-read, must be kept as it is and give no warning.
        text.set(f.stanza, f.key, std::to_string(f.raisedTo + 1));
        ::testing::internal::CaptureStderr();
        load(text);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("has been assumed for")));
        EXPECT_EQ(kxcfg.*f.field, f.raisedTo + 1);
    }
}

// A bad port here is not fatal: load returns, both switches are turned off and the reason is
// reported. This differs from the refusals below, which end the process.
TEST_F(ConfigTable, InvalidMasterPortsDisableECommunitySignOnWithoutStopping) {
    // Zero, a number above the largest TCP port 65535, and text that is not a number.
    for (const char* port : {"0", "70000", "x"}) {
        SCOPED_TRACE(port);
        kx_config_reset();
        kx_config_options_reset();
        ConfigText text = shipped();
        // "both" asks for HTTP and HTTPS, so the two zeros checked after the load come from the
        // disabling and not from the setting.
        text.set("e-community-sso", "e-community-sso-auth", "both");
        text.set("e-community-sso", "master-authn-server", "mas.example.com");
        text.set("e-community-sso", "master-http-port", port);
        ::testing::internal::CaptureStderr();
        load(text);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    HasSubstr("Disabling e-community single-sign-on"));
        EXPECT_EQ(kxcfg.ecsso_auth.http, 0);
        EXPECT_EQ(kxcfg.ecsso_auth.https, 0);
    }
    // The control case: the same settings with a usable port keep the sign-on enabled, which shows
    // that the port alone caused the disabling above.
    kx_config_reset();
    ConfigText text = shipped();
    text.set("e-community-sso", "e-community-sso-auth", "http");
    text.set("e-community-sso", "master-authn-server", "mas.example.com");
    text.set("e-community-sso", "master-http-port", "8081");
    load(text);
    EXPECT_EQ(kxcfg.ecsso_auth.http, 1);
    EXPECT_EQ(kxcfg.ecsso_master_http_port, 8081);
}

TEST_F(ConfigTable, UnsetRecoveryPingTimeFollowsPingTimeAndBadPingMethodBecomesHead) {
    ConfigText text = shipped();
    // With its own entry gone, the recovery time takes the value of ping-time, which this test
    // leaves as shipped; hence the 300 below. The NegativePingTime refusal relies on the same
    // inheritance.
    text.remove("junction", "recovery-ping-time");
    // An unknown method is not refused. The loader warns, quoting the word it found, and goes on
    // with HEAD.
    text.set("junction", "ping-method", "FETCH");
    ::testing::internal::CaptureStderr();
    load(text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kxcfg.junction_recovery_ping_time, 300);
    EXPECT_THAT(err, HasSubstr("The ping-method value of 'FETCH' is not a valid ping-method"));
    EXPECT_STREQ(kxcfg.junction_ping_method, "HEAD");
}

TEST_F(ConfigTable, IllegalSubstringsAndRestrictedAgentsAreLowerCased) {
    ConfigText text = shipped();
    // set replaces the first substring entry, or adds one at the top of the stanza if there is
    // none. Either way the edited value is the one found at entries[0].
    text.set("illegal-url-substrings", "substring", "<SCRIPT");
    text.add("server", "restricted-user-agent", "EvilBot");
    load(text);
    EXPECT_STREQ(kxcfg.illegal_url_substrings_stanza.entries[0].value, "<script");
    // ASSERT stops the test here if no list was built; the next line would otherwise index a null
    // pointer.
    ASSERT_NE(kxcfg.server_restricted_user_agent, nullptr);
    EXPECT_STREQ(kxcfg.server_restricted_user_agent[0], "evilbot");
}

TEST_F(ConfigTable, InterfaceDefinitionsAreParsedIntoNameValueLists) {
    ConfigText text = shipped();
    // Exercises the splitting rules in one value. Semicolons part the pairs, and one may stand at
    // the end. Quotes keep the blank in "http ". The first "=" divides name from value, so "x =
    // b=c" gives the name x and the value b=c.
    text.add("interfaces", "admin", "network-interface = 127.0.0.1; http-port = 9080; web-http-protocol = \"http \"; x = b=c;");
    load(text);
    // The list is a process-wide pointer that the load fills. The fixture deletes it and sets it
    // to null before and after each test, so the single entry expected here is the one added
    // above.
    ASSERT_NE(kx_interface_list, nullptr);
    ASSERT_EQ(kx_interface_list->size(), 1u);
    const NameValueList* list = kx_interface_list->at(0);
    EXPECT_STREQ(list->entryName().getChars(), "admin");
    EXPECT_STREQ(list->getValue("http-port")->getChars(), "9080");
    EXPECT_STREQ(list->getValue("web-http-protocol")->getChars(), "http ");
    EXPECT_STREQ(list->getValue("x")->getChars(), "b=c");
    // locate gives the position of the entry, and -1 for a name that is not there. Position 0 is
    // therefore a hit and must not be read as false.
    EXPECT_EQ(kx_interface_list->locate("admin"), 0);
    EXPECT_EQ(kx_interface_list->locate("other"), -1);
}

// Uses plain TEST because these questions concern the table of known settings; no configuration is
// loaded for them.
TEST(ConfigTableQuestions, OptionalityQuestionsOfTheUpgradeModules) {
    EXPECT_EQ(kvkx_config_list_is_optional("content-mime-types"), 0);  // its first row is deftype
    EXPECT_NE(kvkx_config_list_is_optional("filter-advanced-encodings"), 0);
    EXPECT_EQ(kvkx_config_list_is_optional("interfaces"), 0);
    EXPECT_EQ(kvkx_config_is_list_stanza("interfaces"), 1);
    EXPECT_EQ(kvkx_config_is_list_stanza("content-mime-types"), 0);
    EXPECT_EQ(kvkx_config_is_list_stanza(nullptr), 0);
    EXPECT_NE(kvkx_config_entry_is_optional("server", "use-select"), 0);
    EXPECT_EQ(kvkx_config_entry_is_optional("server", "worker-threads"), 0);
    // An unknown key gives 0, the same answer as a required one, and so does a null stanza. A
    // caller cannot tell "required" from "not in the table" by this result.
    EXPECT_EQ(kvkx_config_entry_is_optional("server", "no-such-key"), 0);
    EXPECT_EQ(kvkx_config_entry_is_optional(nullptr, "worker-threads"), 0);
    unsigned int count = 0;
    kx_config_variables(&count);
    // Pins the size of the main table, so adding or dropping a row there means changing this
    // number too. The path rows come from a separate call and are not counted here.
    EXPECT_EQ(count, 519u);
}

// ---------------------------------------------------------------------------
// Presence: every required row, removed in turn, stops the start-up with the
// loader's message.

class ConfigPresence : public ConfigFixture {};

TEST_F(ConfigPresence, EachMissingRequiredItemIsReportedAndEndsTheStartUp) {
    // There is one death test per required row. The fast style forks the running process, where
    // the threadsafe style would start the whole test program again for each of them.
    GTEST_FLAG_SET(death_test_style, "fast");
    unsigned int count = 0;
    const config_item_t* rows = kx_config_variables(&count);
    unsigned int pathCount = 0;
    const config_item_t* paths = kx_config_path_variables(&pathCount);
    // The required rows are spread over two tables, so both are joined to put path settings
    // through the same check.
    std::vector<config_item_t> all(rows, rows + count);
    all.insert(all.end(), paths, paths + pathCount);
    int tested = 0;
    for (const config_item_t& row : all) {
        // Optional rows may be absent without a report. Protected rows do not depend on the file
        // and have a test of their own below.
        if (row.optional || row.type == CONFIG_TYPE_PROTECTED) continue;
        ConfigText text = shipped();
        std::string expected;
        // A row of this type stands for a whole stanza, so the stanza is removed with all its
        // entries and the message names no key. The parentheses are escaped because EXPECT_EXIT
        // takes a regular expression.
        if (row.type == CONFIG_TYPE_STANZA) {
            text.removeStanza(row.stanza);
            expected = std::string("Configuration stanza missing \\(") + row.stanza + "\\)";
        } else {
            // remove drops every entry of the key, so a repeated entry cannot satisfy the row.
            text.remove(row.stanza, row.key);
            expected = std::string("Configuration item missing \\(") + row.stanza + ", " + row.key + "\\)";
        }
        SCOPED_TRACE(expected);
        // Each round overwrites the same file. The secrets stored for that path stay valid, so the
        // removed row is the one difference from a configuration that loads.
        const std::string& path = write(text);
        EXPECT_EXIT(read_config(path.c_str()), ExitedWithCode(1), expected);
        ++tested;
    }
    // Guards against an empty pass: if the filter skipped all rows, the loop would check nothing
    // and still succeed.
    EXPECT_GT(tested, 0);
}

TEST_F(ConfigPresence, EveryMissingItemOfTheFirstPassIsReportedBeforeTheExit) {
    ConfigText text = shipped();
    text.remove("icons", "diricon").remove("server", "worker-threads").removeStanza("interfaces");
    const std::string& path = write(text);
    // The pattern fixes the order of the reports as well as their presence, while (.|\n)* allows
    // other lines between them. One run must therefore name all three items before it exits.
    EXPECT_EXIT(read_config(path.c_str()), ExitedWithCode(1),
                "Configuration item missing \\(icons, diricon\\)(.|\n)*"
                "Configuration item missing \\(server, worker-threads\\)(.|\n)*"
                "Configuration stanza missing \\(interfaces\\)");
}

// Protected rows are read from the secrets store only after a clean first
// pass; a value kept in the file itself does not count.
TEST_F(ConfigPresence, EachMissingProtectedItemEndsTheStartUp) {
    const struct {
        const char* stanza;
        const char* key;
    } rows[] = {{"junction", "basicauth-dummy-passwd"}, {"aznapi-configuration", "kv-user-pwd"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        ConfigText text = shipped();
        // A decoy: the key is present in the file, so a loader that accepted it from there would
        // start up and fail this test.
        text.set(r.stanza, r.key, "in-the-file");
        const std::string& path = write(text);
        kxcfg_test::remove_secret(path, r.stanza, r.key);
        EXPECT_EXIT(read_config(path.c_str()), ExitedWithCode(1),
                    std::string("Configuration item missing \\(") + r.stanza + ", " + r.key + "\\)");
        // Puts the secret back so that the next round lacks its own key and nothing else. The
        // value itself is not compared.
        kxcfg_test::set_secret(path, r.stanza, r.key, "back");
    }
}

TEST_F(ConfigPresence, UnreadableFileIsReported) {
    // Lies in the fresh private directory, where nothing has written a file of this name.
    const std::string missing = dir_ + "/no-such.conf";
    EXPECT_EXIT(read_config(missing.c_str()), ExitedWithCode(1), "Could not open configuration file");
}

// ---------------------------------------------------------------------------
// Refused configurations: each edit of the shipped file, the message it
// gives and the exit status.

struct Refusal {
    // Also used as the test's name suffix, so it must be unique and made of letters, digits or
    // underscores. A name that begins with FailoverSessionId makes the test add the failover keys
    // as well.
    const char* name;
    // Edits apply in order, and each needs at least three elements. A fourth one, whatever its
    // text, inserts a new entry instead of replacing the first, which is how one key can appear
    // twice.
    std::vector<std::vector<std::string>> edits;  // {stanza, key, value}; value "-" removes
    const char* message;                          // regular expression
};

// GoogleTest finds this overload by argument lookup and prints the case name in its reports
// instead of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// ConfigFixture already derives from Test, so the parameter comes in through WithParamInterface
// and not through TestWithParam.
class ConfigRefusal : public ConfigFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConfigRefusal, EndsTheStartUpWithExitStatusOne) {
    const Refusal& r = GetParam();
    ConfigText text = shipped();
    // Without these keys a session id case would stop at the missing key file and not reach the
    // check it is about. FailoverWithoutItsKeys has a different prefix and so gets none of them,
    // as it expects just that report.
    if (std::string(r.name).starts_with("FailoverSessionId")) addFailoverKeys(text, dir_);
    for (const auto& e : r.edits) {
        if (e[2] == "-") {
            text.remove(e[0], e[1]);
        } else if (e.size() > 3) {
            // A later insertion ends up above an earlier one. For DuplicateMacroHeader the file
            // reads X-B and then X-A, and the expected message accepts either name.
            text.add(e[0], e[1], e[2]);
        } else {
            text.set(e[0], e[1], e[2]);
        }
    }
    const std::string& path = write(text);
    // read_config runs in the child process, so the exit and any half-filled settings do not touch
    // this one. Both the status and the text on standard error must match.
    EXPECT_EXIT(read_config(path.c_str()), ExitedWithCode(1), r.message);
}

// Each entry makes one small change to a file that otherwise loads, so the message can be tied to
// that change. Messages are regular expressions, hence the escaped brackets around stanza names.
// NegativePingTime removes recovery-ping-time so that it inherits the -1, and the report names the
// inheriting key. The function at the end turns the name field into the last part of the test
// name, such as NonNumericInteger.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ConfigRefusal,
    ::testing::Values(
        Refusal{"NonNumericInteger", {{"server", "worker-threads", "many"}},
                "Error in configuration file: \\[server\\] worker-threads = many"},
        Refusal{"IntegerWithTrailingText", {{"logging", "max-size", "20 MB"}},
                "Error in configuration file: \\[logging\\] max-size = 20 MB"},
        Refusal{"BadYesNoWord", {{"server", "http", "maybe"}},
                "Error in configuration file: \\[server\\] http = maybe"},
        Refusal{"BadIpSupportLevel", {{"server", "ip-support-level", "everything"}},
                "The value 'everything' is not a valid option for ip-support-level"},
        Refusal{"BadUtf8Word", {{"server", "utf8-url-support-enabled", "sometimes"}},
                "Error in configuration file: \\[server\\]utf8-url-support-enabled"},
        Refusal{"BadSessionHttpHeadersValue", {{"session-http-headers", "hdr", "ftp", "add"}},
                "Error in configuration file: \\[session-http-headers\\]hdr"},
        Refusal{"BadAuthSwitch", {{"ba", "ba-auth", "yes"}},
                "Error in configuration file: \\[ba\\]ba-auth"},
        Refusal{"BadBaseCryptoLibrary", {{"ssl", "base-crypto-library", "FOO"}},
                "Error in configuration file: \\[ssl\\] base-crypto-library = FOO"},
        Refusal{"BadProcessRootWord", {{"server", "process-root-requests", "sometimes"}},
                "Error in configuration file: \\[server\\]process-root-requests"},
        Refusal{"HardLimitAbove100", {{"junction", "worker-thread-hard-limit", "101"}},
                "\\[junction\\] worker-thread-hard-limit: Value is out of range"},
        Refusal{"SoftLimitAbove100", {{"junction", "worker-thread-soft-limit", "150"}},
                "\\[junction\\] worker-thread-soft-limit: Value is out of range"},
        Refusal{"Pkcs11DriverAlone", {{"ssl", "pkcs11-driver-path", "/usr/lib/p11.so"}},
                "Some PKCS#11 options are missing"},
        Refusal{"Pkcs11LabelAlone", {{"ssl", "pkcs11-token-label", "token"}},
                "Some PKCS#11 options are missing"},
        Refusal{"SniValueWithoutColon",
                {{"ssl", "vortane-cert-keyfile-sni", "host.example.com", "add"}},
                "not valid: vortane-cert-keyfile-sni = host.example.com"},
        Refusal{"OcspBadAlgorithm", {{"ssl", "ocsp-request-sigalg", "RSASHA256"}},
                "\\[ssl\\] ocsp-request-sigalg = RSASHA256"},
        Refusal{"JctOcspBadAction", {{"junction", "jct-undetermined-revocation-cert-action", "Log"}},
                "\\[junction\\] jct-undetermined-revocation-cert-action = Log"},
        Refusal{"UnlimitedSessionWithResetLifetime",
                {{"session", "timeout", "0"}, {"reauthentication", "reauth-reset-lifetime", "yes"}},
                "\\[session\\]timeout=0 <-> \\[reauthentication\\]reauth-reset-lifetime=yes"},
        Refusal{"UnlimitedSessionWithExtendLifetime",
                {{"session", "timeout", "0"}, {"reauthentication", "reauth-extend-lifetime", "30"}},
                "reauth-extend-lifetime=30"},
        Refusal{"DynurlWithoutQueryDecoding", {{"server", "decode-query", "no"}},
                "\\[server\\] dynurl-map = .* & decode-query = no"},
        Refusal{"FilterWithoutRootFilter",
                {{"process-root-filter", "root", "-"}}, "Error in configuration file: process-root-filter"},
        Refusal{"BadLogDirective", {{"logging", "request-log-format", "%h %Y"}},
                "contains an invalid directive: %Y"},
        Refusal{"EmptyVariableDirective", {{"logging", "request-log-format", "%{}i"}},
                "invalid parameter for a directive"},
        Refusal{"EaiWithoutMechanism", {{"eai", "eai-auth", "http"}},
                "\\[authentication-mechanisms\\]ext-auth-interface"},
        Refusal{"IllegalSubstringEntryName", {{"illegal-url-substrings", "pattern", "x", "add"}},
                "\\[illegal-url-substrings\\]pattern"},
        Refusal{"LocalRedirectWithoutUri", {{"acnt-mgt", "enable-local-response-redirect", "yes"}},
                "\\[local-response-redirect\\] local-response-redirect-uri = NULL"},
        Refusal{"NegativePingTime",
                {{"junction", "ping-time", "-1"}, {"junction", "recovery-ping-time", "-"}},
                "\\[junction\\]recovery-ping-time"},
        Refusal{"BadEaiData", {{"certificate", "eai-data", "SubjectCN:", "add"}},
                "\\[certificate\\]eai-data=SubjectCN:"},
        Refusal{"EaiUriWithoutData", {{"certificate", "eai-uri", "/eai"}},
                "Configuration item '\\[certificate\\]eai-data' is missing"},
        Refusal{"DuplicateMacroHeader",
                {{"acnt-mgt", "http-rsp-header", "X-A:USERNAME", "add"},
                 {"acnt-mgt", "http-rsp-header", "X-B:USERNAME", "add"}},
                "'\\[acnt-mgt\\]http-rsp-header' has an invalid value 'X-[AB]:USERNAME'"},
        Refusal{"FailoverWithoutItsKeys", {{"failover", "failover-auth", "https"}},
                "Configuration item missing \\(failover, failover-cookies-keyfile\\)"},
        Refusal{"FailoverSessionIdWithSslIdSessions",
                {{"failover", "failover-auth", "both"}, {"failover", "failover-include-session-id", "yes"},
                 {"session", "ssl-id-sessions", "yes"}},
                "Error in configuration file: \\[session\\]ssl-id-sessions = yes"},
        // The shipped refresh rule "tagvalue_* = refresh" matches the session id.
        Refusal{"FailoverSessionIdNotPreserved",
                {{"failover", "failover-auth", "http"}, {"failover", "failover-include-session-id", "yes"}},
                "\\[credential-refresh-attributes\\]tagvalue_failover_dvweb_session_id"},
        Refusal{"FailoverSessionIdNotAdded",
                {{"failover", "failover-auth", "http"}, {"failover", "failover-include-session-id", "yes"},
                 {"failover-add-attributes", "tagvalue_*", "preserve", "add"}},
                "\\[failover-add-attributes\\]tagvalue_failover_dvweb_session_id"},
        // Refusals that must fail the start-up although they name no setting.
        Refusal{"LoginRedirectPageWithHtmlRedirect",
                {{"acnt-mgt", "enable-html-redirect", "yes"}, {"acnt-mgt", "login-redirect-page", "/x"}},
                "A login redirect page cannot be specified"},
        Refusal{"SignOffUriNotAbsolute", {{"acnt-mgt", "single-signoff-uri", "jct/logout", "add"}},
                "The configured single sign-off resource is invalid"},
        Refusal{"UserAgentsWithoutMatchAll", {{"user-agents", "bot", "*bot*", "add"}},
                "will not match all user-agent strings"},
        Refusal{"SharedDomainCookieWithSessionServer",
                {{"session", "shared-domain-cookie", "yes"}, {"session", "vuruz-enabled", "yes"}},
                "Domain cookies cannot be shared"},
        // Name/value syntax of interface definitions.
        Refusal{"InterfaceMissingName", {{"interfaces", "i1", "= 80", "add"}},
                "\\[interfaces\\] entry 'i1' contains a 'name = value' with a missing name"},
        Refusal{"InterfaceMissingEquals", {{"interfaces", "i1", "port 80", "add"}},
                "entry 'i1' contains a 'name = value' with a missing = character"},
        Refusal{"InterfaceDuplicateName", {{"interfaces", "i1", "port = 80; port = 81", "add"}},
                "two name value pairs with the same name 'port'"},
        Refusal{"InterfaceDuplicateEntry",
                {{"interfaces", "i1", "port = 80", "add"}, {"interfaces", "i1", "port = 81", "add"}},
                "Stanza \\[interfaces\\] contains an illegal duplicate entry 'i1'"},
        Refusal{"InterfaceTrailingBackslash", {{"interfaces", "i1", "port = 80\\", "add"}},
                "contains an illegal trailing backslash character"},
        Refusal{"InterfaceUnmatchedQuote", {{"interfaces", "i1", "port = \"80", "add"}},
                "contains an unmatched quote"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(ConfigTable, SetupLocksTheLookUpStanzasAndLoads) {
    ConfigText text = shipped();
    // config_setup reads the file itself, so there is no load before it. The pointer stays good
    // after the call because write returns a reference to path_.
    EXPECT_EQ(config_setup(write(text).c_str()), 0);
    EXPECT_NE(kxcfg.content_mime_types_stanza.reserved, nullptr);
    EXPECT_NE(kxcfg.content_encodings_stanza.reserved, nullptr);
    EXPECT_NE(kxcfg.content_index_icons_stanza.reserved, nullptr);
    EXPECT_EQ(kxcfg.interfaces_stanza.reserved, nullptr);  // only those three carry a lock
    // The icon look-up takes the shared hold and matches the type's pattern.
    EXPECT_STREQ(find_icon("/docs/a.tar"), "/icons/tar.gif");
    EXPECT_STREQ(find_icon("/docs/a.png"), "/icons/image2.gif");
    EXPECT_STREQ(find_icon("/docs/noext"), "/icons/text.gif");  // default type text/plain
    // Paired with config_setup, and called while kxcfg still holds what the set-up made, before
    // TearDown resets the settings.
    config_cleanup();
}

TEST_F(ConfigTable, EarlyReadsOfTheModuleAndLogNames) {
    ConfigText text = shipped();
    // Reads one setting straight from the file, without a load. The path comes back as written,
    // not joined to the server root, and the caller must free the string.
    char* log = read_log_file_name(write(text).c_str());
    EXPECT_STREQ(log, "log/msg__vortaned.log");
    std::free(log);
    // Reads the file that the previous call wrote. An optional setting that is absent gives null,
    // whereas the missing server-log at the end of this test stops the process.
    EXPECT_EQ(read_req_module_file_name(path_.c_str()), nullptr);  // optional, none
    text.set("server", "request-module-library", "/opt/mod.so");
    char* module = read_req_module_file_name(write(text).c_str());
    EXPECT_STREQ(module, "/opt/mod.so");
    std::free(module);
    text.remove("logging", "server-log");
    const std::string& path = write(text);
    EXPECT_EXIT(read_log_file_name(path.c_str()), ExitedWithCode(1),
                "Configuration item missing \\(logging, server-log\\)");
}

}  // namespace
