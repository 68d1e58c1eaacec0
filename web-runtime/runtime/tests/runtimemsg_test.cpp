/*
 * Checks that the runtime's message components are registered once and that their tables, message
 * texts and numeric codes agree. Each test first obtains the shared message capture, which runs
 * webmsg_init, before it looks up a text or reads a handle, so a test can also run by itself. The
 * handles and tables are process-wide state that the tests only read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "containers_msg_capture.h"
#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_msg.h"
#include "rba_msgs.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "wns_msgs.h"

namespace {

TEST(RuntimeMsg, InitRegistersTheFourComponentsOnce) {
    containers_test::MessageCapture::get();  // runs webmsg_init
    // Copies of the handles, kept so that the second webmsg_init below can be shown to leave the
    // registered ones in place.
    const kv_svc_handle_t handles[] = {rba_svc_handle, nsupper_svc_handle, adm_svc_handle,
                                       dvweb_cfg_svc_handle};
    for (kv_svc_handle_t h : handles) EXPECT_NE(h, nullptr);
    EXPECT_EQ(kv_svc__table_to_handle(rba_svc_table), rba_svc_handle);
    EXPECT_EQ(kv_svc__table_to_handle(nsupper_svc_table), nsupper_svc_handle);
    EXPECT_EQ(kv_svc__table_to_handle(adm_svc_table), adm_svc_handle);
    EXPECT_EQ(kv_svc__table_to_handle(dvweb_cfg_svc_table), dvweb_cfg_svc_handle);

    EXPECT_EQ(webmsg_init("again"), 1);
    EXPECT_EQ(rba_svc_handle, handles[0]);
    EXPECT_EQ(dvweb_cfg_svc_handle, handles[3]);

    const char* dir = std::getenv("KVWEBDIR");
    // Stops here when the variable is unset, since EXPECT_STREQ would accept two null pointers as
    // equal.
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, get_kvweb_instance_dir());
}

TEST(RuntimeMsg, EveryDescriptionMessageCarriesItsRowsDescription) {
    containers_test::MessageCapture::get();
    const struct {
        const char* component;
        kv_svc_subcomp_t* table;
        int rows;
    } tables[] = {
        {"qpx", rba_svc_table, 1},
        {"wns", nsupper_svc_table, 11},
        {"wad", adm_svc_table, 6},
        {"wcf", dvweb_cfg_svc_table, 6},
    };
    for (const auto& t : tables) {
        int rows = 0;
        // A null sc_name ends each table and is not counted.
        for (kv_svc_subcomp_t* row = t.table; row->sc_name != nullptr; ++row, ++rows) {
            // Starts nonzero, so a lookup that never sets the status fails the check.
            unsigned long st = 1;
            const char* text = kv_msg_get_default_msg(row->sc_descr_msgid, &st);
            EXPECT_EQ(st, 0u) << t.component << " " << row->sc_name;
            EXPECT_STREQ(text, row->sc_descr) << t.component << " " << row->sc_name;
        }
        // Without the count, an empty or shortened table would pass the loop unnoticed.
        EXPECT_EQ(rows, t.rows) << t.component;
    }
    // The session caches trace through row 7 of "wns".
    EXPECT_STREQ(nsupper_svc_table[wns_s_session].sc_name, "session");
    EXPECT_EQ(nsupper_svc_table[wns_s_session].sc_level, 0u);
}

TEST(RuntimeMsg, CodesFollowTheComponentLetters) {
    // "rba", "wad", "wcf" and "wns" under the reverse proxy's technology.
    EXPECT_EQ(rba_eas_descr, 0x36a68096UL);
    EXPECT_EQ(wad_general_descr, 0x38983096UL);
    EXPECT_EQ(wcf_common_descr, 0x389d5708UL);
    EXPECT_EQ(wns_general_descr, 0x38b9a708UL);
    // The low 12 bits carry the message number: 0x1d6 is 470, and the leading 0x389d5 is shared
    // with wcf_common_descr.
    EXPECT_EQ(QNFCF0470E, 0x389d51d6UL);
    EXPECT_EQ(QNFNS0450E, 0x38b9a1c2UL);

    containers_test::MessageCapture::get();
    unsigned long st = 1;
    EXPECT_STREQ(kv_msg_get_default_msg(QNFNS0451E, &st), "QNFNS0451E   Invalid MIME matching pattern.");
    EXPECT_EQ(st, 0u);
}

}  // namespace
