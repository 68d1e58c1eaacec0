/* A scripted daemon behind the core's link and a local configuration file
 * held in memory, for the core's and the cache client's tests. */
#ifndef ZKN_TEST_FAKE_DAEMON_H
#define ZKN_TEST_FAKE_DAEMON_H

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zkn/core/zkn_config_answer_targets.h"
#include "zkn/core/zkn_daemon_link.h"
#include "zkn/core/zkn_local_config.h"
#include "zkn/model/zkn_transaction.h"
#include "zkn/urc/zkn_unprot_resource_cache.h"

/* What the scripted daemon does for one question: the dispatch status, the
 * retry flag and the answer, after running its reader on the context. */
struct FakeOutcome {
    unsigned long dispatchStatus = 0;
    bool shouldRetry = false;
    ZKNDaemonAnswer answer;
};

class FakeDaemon : public ZKNDaemonLink {
public:
    std::function<FakeOutcome(int kind, ZKNConfigAnswerTargets*)> onConfig = [](int, ZKNConfigAnswerTargets*) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        return o;
    };
    std::function<FakeOutcome(ZKNTransaction*)> onWebRequest = [](ZKNTransaction*) {
        FakeOutcome o;
        o.answer.type = zkn_answer_web_trans;
        o.answer.rspCode = zkn_continue;
        return o;
    };
    std::function<FakeOutcome(const ZKNWebRspFacts&, ZKNTransaction*)> onWebResponse;
    std::function<FakeOutcome(const ZKNEpochVersion&, ZKNURCAnswerContext*)> onURCVersion =
        [](const ZKNEpochVersion&, ZKNURCAnswerContext*) {
            FakeOutcome o;
            o.answer.type = zkn_answer_urc_version;
            return o;
        };
    unsigned long initializeStatus = 0;
    std::atomic<int> configQuestions{0}, webQuestions{0}, rspQuestions{0}, versionQuestions{0};
    std::vector<int> configKinds;
    bool connected = false;

    unsigned long initialize(ZKNLog*, const char*) override {
        connected = initializeStatus == 0;
        return initializeStatus;
    }
    unsigned long shutdown() override {
        connected = false;
        return 0;
    }
    unsigned long askConfig(int kind, ZKNConfigAnswerTargets* t, ZKNDaemonAnswer* a, bool* retry) override {
        ++configQuestions;
        configKinds.push_back(kind);
        return deliver(onConfig(kind, t), a, retry);
    }
    unsigned long askWebRequest(ZKNTransaction* t, ZKNDaemonAnswer* a, bool* retry) override {
        ++webQuestions;
        return deliver(onWebRequest(t), a, retry);
    }
    unsigned long askWebResponse(const ZKNWebRspFacts& f, ZKNTransaction* t, ZKNDaemonAnswer* a,
                                 bool* retry) override {
        ++rspQuestions;
        return deliver(onWebResponse(f, t), a, retry);
    }
    unsigned long askURCVersion(const ZKNEpochVersion& v, ZKNURCAnswerContext* c, ZKNDaemonAnswer* a,
                                bool* retry) override {
        ++versionQuestions;
        return deliver(onURCVersion(v, c), a, retry);
    }

private:
    static unsigned long deliver(const FakeOutcome& o, ZKNDaemonAnswer* a, bool* retry) {
        *a = o.answer;
        *retry = o.shouldRetry;
        return o.dispatchStatus;
    }
};

/* Stanzas as ordered (key, value) lists; a value of "\x01" stands for an
 * entry without value. */
class FakeLocalConfig : public ZKNLocalConfigSource {
public:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> stanzas;
    unsigned long openStatus = 0;
    int opens = 0;

    void add(const std::string& stanza, const std::string& key, const std::string& value) {
        for (auto& s : stanzas)
            if (s.first == stanza) {
                s.second.emplace_back(key, value);
                return;
            }
        stanzas.push_back({stanza, {{key, value}}});
    }
    unsigned long open(const char*, std::unique_ptr<ZKNLocalConfigFile>* file) override {
        ++opens;
        if (openStatus != 0) return openStatus;
        file->reset(new File(*this));
        return 0;
    }

private:
    class File : public ZKNLocalConfigFile {
    public:
        explicit File(FakeLocalConfig& c) : c_(c) {}
        bool hasStanza(const char* stanza) override { return find(stanza) != nullptr; }
        void forEachEntry(const char* stanza,
                          const std::function<void(const char*, const char*)>& visit) override {
            if (auto* s = find(stanza))
                for (auto& e : *s) visit(e.first.c_str(), e.second == "\x01" ? nullptr : e.second.c_str());
        }
        bool getValue(const char* stanza, const char* key, const char** value) override {
            if (auto* s = find(stanza))
                for (auto& e : *s)
                    if (e.first == key) {
                        *value = e.second == "\x01" ? "" : e.second.c_str();
                        return true;
                    }
            return false;
        }
        unsigned long status() override { return 0; }

    private:
        std::vector<std::pair<std::string, std::string>>* find(const char* name) {
            for (auto& s : c_.stanzas)
                if (s.first == name) return &s.second;
            return nullptr;
        }
        FakeLocalConfig& c_;
    };
};

/* A log that keeps its lines. */
class RecordingLog : public ZKNLog {
public:
    std::vector<std::string> lines;
    void logImpl(ZKNLogSeverity, const char*, uint32_t, const char*, const ZKNStringRefT<char>& text) override {
        lines.emplace_back(text.getData(), text.getLen());
    }
    bool contains(const char* what) const {
        for (auto& l : lines)
            if (l.find(what) != std::string::npos) return true;
        return false;
    }
};

#endif
