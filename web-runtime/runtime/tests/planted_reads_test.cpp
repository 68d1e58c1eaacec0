// The readers that root's programs (the configuration programs, policyctl,
// the daemons before they take their accounts) read configurations, the
// policy store and templates with, in directories a daemon's account owns:
// a link or a second name the account planted at the file's name, or a
// link in place of the directory, is never read through, so nothing of a
// file the account may not read reaches a message, the console or a copy
// the account reads. A file the account wrote itself is read as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/KVWFile.h"
#include "kv/kv_stanza.h"
#include "kv/kv_stanza_doc.h"
#include "kvtest/files.h"
#include "kvtest/msg_capture.h"
#include "kvtest/planted_links.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// What a reader made of the file: whether it read it, and every text it
// produced (its reports, what it copied, what was logged meanwhile).
struct Outcome {
    bool read = false;
    std::string texts;
};

struct Reader {
    const char* name;
    std::function<Outcome(const std::string& path, const std::string& copy)> read;
};

std::string logged(kvtest::MessageCapture& capture) {
    std::string all;
    for (const kvtest::Captured& c : capture.records()) all += c.text + "\n";
    return all;
}

const Reader kReaders[] = {
    {"the stanza reader",
     [](const std::string& path, const std::string&) {
         unsigned long status = 0;
         stanzaFile* reader = stzFileOpen(path.c_str(), STZ_FLAG_READ, &status);
         Outcome out;
         out.read = reader != nullptr;
         if (reader != nullptr) {
             for (; reader->error == nullptr && reader->stanza != nullptr; stzMoveNextStanza(reader))
                 out.texts += std::string(reader->stanza) + "\n";
             stzFileClose(reader);
         }
         return out;
     }},
    {"the stanza reader's check of every line",
     [](const std::string& path, const std::string&) {
         unsigned long line = 0;
         char text[256] = "";
         const unsigned long code = stzCheckFile(path.c_str(), &line, text, sizeof text);
         return Outcome{code != STZ_ERR_OPEN && code != STZ_ERR_PERMISSION, text};
     }},
    {"the policy store's files",
     [](const std::string& path, const std::string&) {
         kvreg::StanzaDoc doc;
         std::string error;
         unsigned line = 0;
         std::vector<kvreg::LeftOutLine> leftOut;
         const bool ok = kvreg::readStanzaDoc(path, false, doc, error, line, &leftOut);
         Outcome out{ok || error.find("cannot read the file") == std::string::npos, error};
         for (const kvreg::Stanza& s : doc.stanzas) out.texts += s.name + "\n";
         for (const kvreg::LeftOutLine& l : leftOut) out.texts += l.message + " " + l.stanza + "\n";
         return out;
     }},
    {"the configuration programs' stanza files",
     [](const std::string& path, const std::string&) {
         ZStanzaFileProperties_7_0_0 properties;
         try {
             properties.load(path, ZStanzaFileProperties_7_0_0::kRefuseMalformedLines);
         } catch (const ZIOException_7_0_0& e) {
             return Outcome{false, e.what()};
         } catch (const ZInvalidDataException_7_0_0& e) {
             return Outcome{true, std::string(e.what()) + " " + e.data()};
         }
         return Outcome{true, ""};
     }},
    {"the protected values beside a configuration",
     [](const std::string& path, const std::string&) {
         // The configuration itself is root's; its protected values are
         // read from the planted name beside it.
         const std::string config = path.substr(0, path.size() - std::strlen(".secrets"));
         ZStanzaFileProperties_7_0_0 properties;
         try {
             properties.load(config);
         } catch (const ZException_7_0_0& e) {
             const std::string what = e.what();
             return Outcome{what.find("Too many") == std::string::npos, what};
         }
         return Outcome{true, ""};
     }},
    {"a copy of a template",
     [](const std::string& path, const std::string& copy) {
         KVWFile source(path.c_str());
         const unsigned int rc = source.copyFile(copy.c_str());
         return Outcome{rc == 0, kvtest::readFile(copy)};
     }},
};

class PlantedReads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!links_.ready()) GTEST_SKIP() << links_.why();
        capture_ = &kvtest::MessageCapture::get();
        char pattern[] = "/tmp/kv_planted_reads_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        // The account's directories, as dvwebcfg gives /opt/kvweb/etc away;
        // root's own copy goes to a directory of root's.
        account_ = base_ + "/opt";
        dir_ = account_ + "/etc";
        links_.own(account_);
        links_.own(dir_);
        copy_ = base_ + "/copied.conf";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    // The name each reader is given in the account's directory.
    static std::string nameFor(const Reader& r) {
        return std::string(r.name).find("protected") != std::string::npos ? "vortaned.conf.secrets"
                                                                           : "vortaned.conf";
    }

    kvtest::PlantedLinks links_;
    kvtest::MessageCapture* capture_ = nullptr;
    std::string base_, account_, dir_, copy_;
};

TEST_F(PlantedReads, APlantedNameIsNeverReadThrough) {
    for (const Reader& reader : kReaders) {
        const std::string name = nameFor(reader);
        // The configuration beside planted protected values is root's own.
        if (name != "vortaned.conf") kvtest::writeFile(dir_ + "/vortaned.conf", "[server]\n", 0600);
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(reader.name) + ", " + planting.name);
            links_.plant(planting.how, dir_, name);
            capture_->clear();
            const Outcome out = reader.read(dir_ + "/" + name, copy_);
            EXPECT_FALSE(out.read) << out.texts;
            const std::string everything = out.texts + logged(*capture_);
            EXPECT_EQ(everything.find("precious"), std::string::npos) << everything;
            EXPECT_EQ(links_.victimChanged(), "");
            links_.clear(planting.how, dir_, name);
            std::error_code ignored;
            std::filesystem::remove(copy_, ignored);
        }
        std::filesystem::remove(dir_ + "/vortaned.conf");
    }
}

// What the account wrote in its own directory is read, bad lines and all.
TEST_F(PlantedReads, TheAccountsOwnFileIsRead) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        const std::string name = nameFor(reader);
        const std::string path = dir_ + "/" + name;
        if (name != "vortaned.conf") kvtest::writeFile(dir_ + "/vortaned.conf", "[server]\n", 0600);
        kvtest::writeFile(path, name == "vortaned.conf" ? "[its-own]\nkey = value\n" : "", 0640);
        ASSERT_EQ(::chown(path.c_str(), links_.uid(), links_.gid()), 0);
        const Outcome out = reader.read(path, copy_);
        EXPECT_TRUE(out.read) << out.texts;
        std::error_code ignored;
        std::filesystem::remove(copy_, ignored);
        std::filesystem::remove(dir_ + "/vortaned.conf", ignored);
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace
