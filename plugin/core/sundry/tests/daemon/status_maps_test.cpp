#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_log_capture.h"

namespace {

struct MapRow {
    unsigned long in;
    uint32_t out;
    unsigned long logged;  // 0: nothing logged
};

TEST(StatusMaps, AuthnMinorDecides) {
    auto& log = zkntest::LogCapture::get();
    ZKNAuthnStatusMap map;
    map.initialize(false);
    const MapRow minors[] = {
        {0x1005b304, DVZIC0387E, 0}, {0x1005b308, DVZIC0387E, 0}, {0x1005b548, DVZIC0387E, 0},
        {0x1005b54b, DVZIC0387E, 0}, {0x1005b54f, DVZIC0387E, 0}, {0x1005b550, DVZIC0387E, 0},
        {0x1005b5de, DVZIC0387E, 0}, {0x132120ca, DVZIC0387E, 0}, {0x14c01422, DVZIC0387E, 0},
        {0x14c0142b, DVZIC0387E, 0}, {0x14c0142c, DVZIC0387E, 0}, {0x1005b54a, DVZIC0391E, 0},
        {0x1005b30a, DVZIC0392E, 0}, {0x1005b554, DVZIC0392E, 0}, {0x1005b55f, DVZIC0392E, 0},
        {0x1005b556, DVZIC0446E, 0}, {0x1005b55e, DVZIC0446E, 0}, {0x132120e9, DVZIC0446E, 0},
        {0x132120ea, DVZIC0446E, 0}, {0x13212135, DVZIC0446E, 0}, {DVZIC0387E, DVZIC0387E, 0},
        {DVZIC0391E, DVZIC0391E, 0}, {DVZIC0392E, DVZIC0392E, 0}, {DVZIC0446E, DVZIC0446E, 0},
        {0x12345678, DVZIC0022E, DVZIC0023E}, {0x132120cc, DVZIC0022E, DVZIC0023E},
    };
    for (const MapRow& row : minors) {
        log.clear();
        // The major never matters once the minor is set.
        EXPECT_EQ(map.mapStatus(0x132120cc, row.in), row.out) << std::hex << row.in;
        EXPECT_EQ(log.has(DVZIC0023E), row.logged != 0) << std::hex << row.in;
    }
}

TEST(StatusMaps, AuthnMajorDecidesWithoutMinor) {
    auto& log = zkntest::LogCapture::get();
    ZKNAuthnStatusMap map;
    map.initialize(false);
    const MapRow majors[] = {
        {0, 0, 0},
        {0x132120c8, DVZIC0387E, 0}, {0x132120c9, DVZIC0387E, 0}, {0x132120ca, DVZIC0387E, 0},
        {0x14c01422, DVZIC0387E, 0}, {0x14c0142b, DVZIC0387E, 0}, {0x14c0142c, DVZIC0387E, 0},
        {0x132120cb, DVZIC0446E, 0}, {0x132120e9, DVZIC0446E, 0}, {0x132120ea, DVZIC0446E, 0},
        {0x13212132, DVZIC0446E, 0}, {0x13212135, DVZIC0446E, 0}, {0x132120cc, DVZIC0391E, 0},
        {0x132120cd, DVZIC0392E, 0}, {0x132120d0, DVZIC0392E, 0}, {0x132120d1, DVZIC0002E, 0},
        {0x132120dc, zkn_s_spnego_pass_to_server, 0}, {DVZIC0387E, DVZIC0387E, 0},
        {DVZIC0391E, DVZIC0391E, 0}, {DVZIC0392E, DVZIC0392E, 0}, {DVZIC0446E, DVZIC0446E, 0},
        {0x1005b54a, DVZIC0022E, DVZIC0023E},
    };
    for (const MapRow& row : majors) {
        log.clear();
        EXPECT_EQ(map.mapStatus(row.in, 0), row.out) << std::hex << row.in;
        EXPECT_EQ(log.has(DVZIC0023E), row.logged != 0) << std::hex << row.in;
    }
    log.clear();
    map.mapStatus(0, 0x12345678);
    EXPECT_NE(log.textOf(DVZIC0023E).find("0x12345678"), std::string::npos) << log.textOf(DVZIC0023E);
}

TEST(StatusMaps, AuthnPassThroughReturnsUnknownCodesQuietly) {
    auto& log = zkntest::LogCapture::get();
    ZKNAuthnStatusMap map;
    map.initialize(true);
    EXPECT_EQ(map.mapStatus(0, 0x12345678), 0x12345678u);
    EXPECT_EQ(map.mapStatus(0x13212199, 0), 0x13212199u);
    EXPECT_EQ(map.mapStatus(0, 0x1005b54a), DVZIC0391E);
    EXPECT_TRUE(log.codes().empty());
}

TEST(StatusMapsDeathTest, UninitializedAuthnMapStops) {
    ZKNAuthnStatusMap map;
    EXPECT_DEATH(map.mapStatus(0, 0), "m_initialized");
}

TEST(StatusMaps, AuthorizationApi) {
    auto& log = zkntest::LogCapture::get();
    struct Row {
        unsigned major, minor;
        uint32_t out;
        bool logged;
    } rows[] = {
        {0, 0, 0, false},           {1, 0x35f02034, 0x35f02034, false}, {1, 0, DVZIC0019E, true},
        {36, 5, DVZIC0016E, false}, {7, 3, DVZIC0019E, true},
    };
    for (const Row& row : rows) {
        const unsigned long status = azn_util_errcode(row.major, row.minor);
        log.clear();
        EXPECT_EQ(zkn_map_azn_status(status), row.out) << row.major << ":" << row.minor;
        EXPECT_EQ(log.has(DVZIC0020E) || log.has(DVZIC0021E), row.logged) << row.major << ":" << row.minor;
        log.clear();
        unsigned int major = 99, minor = 99;
        char* text = nullptr;
        EXPECT_EQ(zkn_map_azn_status_bits(status, &major, &minor, &text), row.out);
        EXPECT_EQ(major, row.major);
        EXPECT_EQ(minor, row.minor);
        EXPECT_TRUE(log.codes().empty()) << "a caller asking for the text logs itself";
        if (text != nullptr) azn_release_string(&text);
    }
}

TEST(StatusMaps, TokenLibraries) {
    auto& log = zkntest::LogCapture::get();
    const MapRow ruvo[] = {
        {0, 0, 0},           {1, DVZIC0414E, 0},  {2, DVZIC0415E, 0},  {3, DVZIC0416E, 0},
        {4, DVZIC0417E, 0},  {5, DVZIC0418E, 0},  {6, DVZIC0419E, 0},  {7, DVZIC0420E, 0},
        {8, DVZIC0421E, 0},  {9, DVZIC0422E, 0},  {10, DVZIC0012E, 0}, {11, DVZIC0423E, 0},
        {12, DVZIC0424E, 0}, {13, DVZIC0418E, DVZIC0425E}, {0xffffffff, DVZIC0418E, DVZIC0425E},
    };
    for (const MapRow& row : ruvo) {
        log.clear();
        EXPECT_EQ(zkn_map_ruvo_status(static_cast<unsigned>(row.in)), row.out) << row.in;
        EXPECT_EQ(log.has(DVZIC0425E), row.logged != 0) << row.in;
    }
    const MapRow cdsso[] = {
        {0, 0, 0},          {1, DVZIC0712W, 0}, {4, DVZIC0707E, 0}, {5, DVZIC0707E, 0},
        {6, DVZIC0707E, 0}, {7, DVZIC0706W, 0}, {8, DVZIC0706W, 0}, {9, DVZIC0706W, 0},
        {12, DVZIC0718W, 0}, {13, DVZIC0751E, 0}, {2, DVZIC0704E, DVZIC0705E}, {3, DVZIC0704E, DVZIC0705E},
        {10, DVZIC0704E, DVZIC0705E}, {11, DVZIC0704E, DVZIC0705E}, {14, DVZIC0704E, DVZIC0705E},
    };
    for (const MapRow& row : cdsso) {
        log.clear();
        EXPECT_EQ(zkn_map_cdsso_error(static_cast<unsigned>(row.in)), row.out) << row.in;
        EXPECT_EQ(log.has(DVZIC0705E), row.logged != 0) << row.in;
    }
}

TEST(StatusMaps, CredentialVault) {
    auto& log = zkntest::LogCapture::get();
    const struct {
        int in;
        uint32_t out;
    } rows[] = {
        {0, 0},             {2, DVZIC0845E},    {1010, DVZIC0845E}, {4, 0x14c0138f},    {5, 0x14c0139b},
        {6, 0x14c0139c},    {7, 0x14c01390},    {8, 0x14c01397},    {10, 0x14c0138c},   {11, 0x14c013a4},
        {13, 0x14c01394},   {14, 0x14c01396},   {17, 0x14c0138d},   {19, 0x14c0139a},   {23, 0x14c013af},
        {24, 0x14c01395},   {26, 0x14c0138e},   {28, 0x14c01399},   {29, 0x14c01392},   {31, 0x14c01393},
        {32, 0x14c01398},   {33, 0x14c013a3},   {1000, 0x14c0139d}, {1001, 0x14c01387}, {1002, 0x14c01388},
        {1003, 0x14c01385}, {1004, 0x14c01384}, {1005, 0x14c01389}, {1006, 0x14c01386}, {1007, 0x14c0138a},
        {1008, 0x14c013c0}, {1009, 0x14c013c1}, {1012, DVZIC0012E}, {9, 0x14c013ae},   {-1, 0x14c013ae},
    };
    for (const auto& row : rows) EXPECT_EQ(zkn_map_vyn_error(row.in), row.out) << row.in;
    EXPECT_TRUE(log.codes().empty());
}

}  // namespace
