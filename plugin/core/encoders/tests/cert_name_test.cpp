#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zkn/zkn_cert_name.h"

namespace {

// Certificates made by openssl in a private directory.
class CertFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zkncertXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        run("openssl ecparam -name prime256v1 -genkey -noout -out k.pem");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static void run(const std::string& command) {
        std::string full = "cd '" + dir_ + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(system(full.c_str()), 0) << command;
    }
    static std::vector<unsigned char> der(const std::string& name, const std::string& make) {
        run(make + " -out " + name + ".pem");
        run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
        std::ifstream in(dir_ + "/" + name + ".der", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<unsigned char> self_signed(const std::string& name, const std::string& subject,
                                                  const std::string& serial, const std::string& extra = "") {
        return der(name, "openssl req -x509 -key k.pem -days 1 -subj '" + subject + "' -set_serial " + serial + " " +
                             extra);
    }

    static std::string dir_;
};
std::string CertFixture::dir_;

struct Decoded {
    int ok;
    std::string serial, issuer, subject;
};

Decoded decode(const std::vector<unsigned char>& der) {
    zkn_certificate_t cert;
    Decoded d{zkn_decode_certificate(der.data(), der.size(), nullptr, &cert), "", "", ""};
    if (d.ok) {
        d.serial = cert.serial_number;
        d.issuer = cert.issuer;
        d.subject = cert.subject;
        free(cert.serial_number);
        free(cert.issuer);
        free(cert.subject);
    }
    return d;
}

TEST_F(CertFixture, NamesMostSpecificFirstAndTheSerialOctets) {
    Decoded d = decode(self_signed("a", "/C=DE/O=Org/CN=Name", "0x8F"));
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.subject, "CN=Name,O=Org,C=DE");
    EXPECT_EQ(d.issuer, d.subject);
    EXPECT_EQ(d.serial, "00.8F") << "the leading zero octet is kept";
}

TEST_F(CertFixture, MultiValuedNameAndAllKnownTypes) {
    Decoded d = decode(self_signed("b", "/C=US/ST=S/L=L/O=O/OU=U/CN=a+emailAddress=a@example.com", "258",
                                   "-multivalue-rdn"));
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.subject.rfind("CN=a,E=a@example.com,", 0) == 0 || d.subject.rfind("E=a@example.com,CN=a,", 0) == 0,
              true)
        << d.subject;
    EXPECT_NE(d.subject.find(",OU=U,O=O,L=L,ST=S,C=US"), std::string::npos) << d.subject;
    EXPECT_EQ(d.serial, "01.02");
}

TEST_F(CertFixture, VersionOneCertificate) {
    run("openssl req -new -key k.pem -subj '/CN=v1' -out v1.csr");
    Decoded d = decode(der("v1", "openssl x509 -req -in v1.csr -signkey k.pem -days 1 -set_serial 5"));
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.subject, "CN=v1");
    EXPECT_EQ(d.serial, "05");
}

TEST_F(CertFixture, UnknownAttributeTypeFailsEverything) {
    Decoded d = decode(self_signed("c", "/DC=example/CN=x", "7"));
    EXPECT_EQ(d.ok, 0);
}

TEST_F(CertFixture, TruncatedInputNeverDecodes) {
    std::vector<unsigned char> full = self_signed("d", "/CN=t", "9");
    for (size_t cut : {size_t{0}, size_t{1}, size_t{10}, full.size() / 2, full.size() - 1}) {
        std::vector<unsigned char> part(full.begin(), full.begin() + static_cast<long>(cut));
        EXPECT_EQ(decode(part).ok, 0) << cut;
    }
}

TEST(BerReader, Lengths) {
    struct Case {
        std::vector<unsigned char> bytes;
        int status;
        uint32_t length;
    } cases[] = {
        {{0x04, 0x02, 'a', 'b'}, BER_OK, 2},
        {{0x04, 0x81, 0x01, 'a'}, BER_OK, 1},
        {{0x04, 0x85, 0, 0, 0, 0, 1}, BER_BAD_LENGTH, 0},
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, BER_BAD_LENGTH, 0},
        {{0x04, 0x03, 'a'}, BER_BAD_LENGTH, 0},
        {{0x05, 0x01, 0}, BER_BAD_LENGTH, 0},
        {{0x01, 0x00}, BER_BAD_LENGTH, 0},
        {{0x30, 0x80, 0x04, 0x01, 'x', 0x00, 0x00}, BER_OK, 5},
        {{0x30, 0x80, 0x04, 0x01, 'x'}, BER_BAD_LENGTH, 0},
        {{0x04}, BER_BAD_LENGTH, 0},
    };
    for (const auto& c : cases) {
        ber_item_t item;
        EXPECT_EQ(ber_decode(c.bytes.data(), c.bytes.size(), &item), c.status);
        if (c.status == BER_OK) {
            EXPECT_EQ(item.length, c.length);
        }
    }
    // Indefinite lengths nested deeper than the limit are a bad length.
    std::vector<unsigned char> deep;
    for (int i = 0; i < BER_MAX_NESTING + 2; ++i) deep.insert(deep.end(), {0x30, 0x80});
    for (int i = 0; i < BER_MAX_NESTING + 2; ++i) deep.insert(deep.end(), {0x00, 0x00});
    ber_item_t item;
    EXPECT_EQ(ber_decode(deep.data(), deep.size(), &item), BER_BAD_LENGTH);
    EXPECT_STREQ(ber_error_string(2), "Bad Item Length");
    EXPECT_STREQ(ber_error_string(99), "Unknown");
}

}  // namespace
