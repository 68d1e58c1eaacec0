// The document "show" hands out: the live server figures inserted before the
// closing tag (or appended when there is none), and the encoded secrets of
// the stored definition blanked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../junction/ServerCmds.h"
#include "kvtest/msg_capture.h"

namespace {

struct Definition {
    tarv_jct_s_t d{};
    Definition(int servers) {
        jct_init(&d);
        d.type = JCT_TYPE_TCP;
        d.ext.server_count = servers;
        d.ext.servers = static_cast<tarv_jct_server_s_t*>(std::calloc(servers, sizeof(tarv_jct_server_s_t)));
        for (int i = 0; i < servers; ++i) {
            d.ext.servers[i].server_state = i == 0 ? 3 : 0;
            d.ext.servers[i].total_requests = 10 + i;
        }
    }
    ~Definition() { jct_destroy(&d); }
};

TEST(ShowDocument, FiguresBeforeTheClosingTagAndSecretsBlanked) {
    kvtest::MessageCapture::get();
    Definition def(2);
    const std::string file =
        "<JUNCTION>\n\t<NAME>/sec</NAME>\n\t<MUTAUTHBAUP>dXNlcgpzZWNyZXQ=</MUTAUTHBAUP>\n"
        "\t<RUVOKEYFILEPASSWD>a2V5cGFzcw==</RUVOKEYFILEPASSWD>\n\t<HOST>a</HOST>\n</JUNCTION>\n";
    EXPECT_EQ(jctcmd::show_document(file, &def.d, "C"),
              "<JUNCTION>\n\t<NAME>/sec</NAME>\n\t<MUTAUTHBAUP></MUTAUTHBAUP>\n"
              "\t<RUVOKEYFILEPASSWD></RUVOKEYFILEPASSWD>\n\t<HOST>a</HOST>\n"
              "\t<STATUS>running</STATUS>\n\t<TOTREQ>10</TOTREQ>\n"
              "\t<STATUS>not running</STATUS>\n\t<TOTREQ>11</TOTREQ>\n</JUNCTION>\n");
}

TEST(ShowDocument, WithoutClosingTagTheFiguresAreAppended) {
    kvtest::MessageCapture::get();
    Definition def(1);
    EXPECT_EQ(jctcmd::show_document("<JUNCTION>\n\t<NAME>/a</NAME>\n", &def.d, "C"),
              "<JUNCTION>\n\t<NAME>/a</NAME>\n\t<STATUS>running</STATUS>\n\t<TOTREQ>10</TOTREQ>\n");
    // A local junction has no server figures.
    Definition local(0);
    local.d.type = JCT_TYPE_LOCAL;
    EXPECT_EQ(jctcmd::show_document("<JUNCTION>\n</JUNCTION>\n", &local.d, "C"), "<JUNCTION>\n</JUNCTION>\n");
}

}  // namespace
