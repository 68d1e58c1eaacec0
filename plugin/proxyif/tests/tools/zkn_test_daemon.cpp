// Scripted test daemon: the real request manager with handlers that answer
// every question type as a script file says, counting what they got.
//
//   zkn_test_daemon --conf kvsarnik.conf [--script FILE] [--counts FILE]
//                   [--ready FILE] [--trace FILE] [--trace-level N]
//
// Script lines (blank lines and "#" comments ignored):
//   code N                 response code of web-transaction answers
//   delay-ms N             every handler sleeps this long first
//   stop-before-post N     the Nth answer stops the daemon (SIGSTOP) after
//                          its worker is marked free and before the post
//   fail-status HEX        handlers answer with this status (error answer)
//   echo-token             web answers set request header X-Token to the URI
//   cmd ID none|int N|str S|buf S|nv NAME VALUE|list A B C|bigbuf N
//   post-uri NAME N        kind 0 entry
//   vhost-flags NAME N     kind 1 entry
//   urc ENABLED INTERVAL   kind 2 entry
//   vhost ID BRANCH FLAGS DEFAULT [METHOD PERMS]...
//   vhost-count N          kind 3 announces N hosts whatever follows
//   urc-version HEX40      master cache version
//   urc-branch NAME [OBJECT PERMS]...
//   when PREFIX            the code and cmd lines that follow answer web
//                          questions whose URI starts with PREFIX (the
//                          longest prefix wins) instead of the others
//   when-rsp               ... answer captured-response questions
//   end                    back to the lines for every other question
//   record FILE            appends what each web and captured-response
//                          question carried to FILE (see write_record)
// In str, buf and nv values "\s" stands for a blank, "\r", "\n", "\t"
// and "\0" for those characters and "\\" for a backslash.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_proxyif_request_manager.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_threads.h"
#include "zkn/zkn_trace.h"

namespace {

struct Command {
    int id = 0;
    std::string kind;
    std::vector<std::string> args;
};

struct VHost {
    std::string id, branch, defaults;
    int flags = 0;
    std::vector<std::pair<std::string, std::string>> perms;
};

/* What answers one kind of question: a response code and commands. */
struct Rule {
    std::string prefix;
    int code = 1;
    std::vector<Command> cmds;
};

struct Script {
    int code = 1;
    int delayMs = 0;
    int stopBeforePost = 0;
    unsigned long failStatus = 0;
    bool echoToken = false;
    std::vector<Command> cmds;
    std::vector<std::pair<std::string, int>> postURIs, vhostFlags;
    bool hasURC = false;
    int urcEnabled = 0, urcInterval = 0;
    std::vector<VHost> vhosts;
    int vhostCount = -1;
    unsigned char version[20] = {};
    std::vector<ZKNURCBranchData> branches;
    std::vector<std::string> texts;  // storage behind the branch references
    std::vector<Rule> rules;          // by URI prefix
    bool hasRspRule = false;
    Rule rspRule;
    std::string recordPath;
} g_script;

std::mutex g_recordMutex;

std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 's': out += ' '; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

std::atomic<int> g_counts[8];
std::string g_countsPath;
std::mutex g_countsMutex;

void count(int type) {
    g_counts[type & 7].fetch_add(1);
    if (g_countsPath.empty()) return;
    std::lock_guard<std::mutex> lock(g_countsMutex);
    std::string tmp = g_countsPath + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f == nullptr) return;
    for (int i = 0; i < 8; ++i) fprintf(f, "%d ", g_counts[i].load());
    fprintf(f, "\n");
    fclose(f);
    rename(tmp.c_str(), g_countsPath.c_str());
}

void load_script(const char* path) {
    std::ifstream in(path);
    std::string line;
    g_script.texts.reserve(4096);
    Rule* rule = nullptr;
    g_script.rules.reserve(256);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        if (!(words >> w) || w[0] == '#') continue;
        if (w == "when") {
            g_script.rules.emplace_back();
            rule = &g_script.rules.back();
            words >> rule->prefix;
        } else if (w == "when-rsp") {
            g_script.hasRspRule = true;
            rule = &g_script.rspRule;
        } else if (w == "end") {
            rule = nullptr;
        } else if (w == "record") {
            words >> g_script.recordPath;
        } else if (w == "code") words >> (rule != nullptr ? rule->code : g_script.code);
        else if (w == "delay-ms") words >> g_script.delayMs;
        else if (w == "stop-before-post") words >> g_script.stopBeforePost;
        else if (w == "fail-status") {
            std::string hex;
            words >> hex;
            g_script.failStatus = strtoul(hex.c_str(), nullptr, 16);
        } else if (w == "echo-token") g_script.echoToken = true;
        else if (w == "cmd") {
            Command c;
            words >> c.id >> c.kind;
            std::string a;
            while (words >> a) c.args.push_back(decode(a));
            (rule != nullptr ? rule->cmds : g_script.cmds).push_back(c);
        } else if (w == "post-uri" || w == "vhost-flags") {
            std::string name;
            int v = 0;
            words >> name >> v;
            (w == "post-uri" ? g_script.postURIs : g_script.vhostFlags).emplace_back(name, v);
        } else if (w == "urc") {
            g_script.hasURC = true;
            words >> g_script.urcEnabled >> g_script.urcInterval;
        } else if (w == "vhost") {
            VHost h;
            words >> h.id >> h.branch >> h.flags >> h.defaults;
            std::string m, p;
            while (words >> m >> p) h.perms.emplace_back(m, p);
            g_script.vhosts.push_back(h);
        } else if (w == "vhost-count") words >> g_script.vhostCount;
        else if (w == "urc-version") {
            std::string hex;
            words >> hex;
            for (int i = 0; i < 20 && 2 * i + 1 < static_cast<int>(hex.size()); ++i)
                g_script.version[i] = static_cast<unsigned char>(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        } else if (w == "urc-branch") {
            ZKNURCBranchData b;
            std::string name;
            words >> name;
            g_script.texts.push_back(name);
            b.branch.set(g_script.texts.back().c_str());
            std::string o, p;
            while (words >> o >> p) {
                g_script.texts.push_back(o);
                const char* obj = g_script.texts.back().c_str();
                g_script.texts.push_back(p);
                b.entries.push_back({ZKNStringRef(obj), ZKNStringRef(g_script.texts.back().c_str())});
            }
            g_script.branches.push_back(b);
        }
    }
}

unsigned long add_command(ZKNWebTransAnswerMarshaller* a, const Command& c) {
    auto id = static_cast<zkn_proxy_rsp_cmds_e>(c.id);
    auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : std::string(); };
    if (c.kind == "none") return a->addCmd(id, nullptr);
    if (c.kind == "int") {
        ZKNProxyIFMsgInt v(atoi(arg(0).c_str()));
        return a->addCmd(id, &v);
    }
    if (c.kind == "str") {
        ZKNProxyIFMsgString v;
        v.set(c.args.empty() ? "" : c.args[0].c_str());
        return a->addCmd(id, &v);
    }
    if (c.kind == "buf" || c.kind == "bigbuf") {
        std::string data = c.kind == "buf" ? arg(0) : std::string(static_cast<size_t>(atoi(arg(0).c_str())), 'x');
        ZKNProxyIFMsgBuffer v;
        v.set(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        return a->addCmd(id, &v);
    }
    if (c.kind == "nv") {
        ZKNProxyIFMsgNameValue v;
        std::string n = arg(0), val = arg(1);
        v.set(ZKNStringRef(n.c_str()), ZKNStringRef(val.c_str()));
        return a->addCmd(id, &v);
    }
    if (c.kind == "list") {
        ZKNProxyIFMsgStringList v;
        for (const auto& s : c.args) v.add(ZKNStringRef(s.c_str()));
        return a->addCmd(id, &v);
    }
    return 0;
}

/* Hands a finished answer over, or drops it with the failure. */
unsigned long give(ZKNProxyIFMessage* a, unsigned long st, ZKNProxyIFMessage** answer) {
    if (st != 0) {
        delete a;
        return st;
    }
    *answer = a;
    return 0;
}

std::atomic<int> g_answers{0};

void stop_before_post(int) {
    // Sent to this thread, so that it stops before it goes on to post.
    if (g_answers.fetch_add(1) + 1 == g_script.stopBeforePost) raise(SIGSTOP);
}

/* What every handler does first: count, wait, or fail as scripted. */
unsigned long begin(ZKNProxyIFMessage* question) {
    count(question->getType());
    if (g_script.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_script.delayMs));
    return g_script.failStatus;
}

std::string text(const ZKNStringRef& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

/* One record per question: "--- web" or "--- rsp", then "key: value" lines,
 * then "http: N", N bytes of the raw text and a newline. */
void write_record(ZKNProxyIFMessage* question) {
    if (g_script.recordPath.empty()) return;
    std::ostringstream out;
    ZKNBuffer http;
    if (question->getType() == zkn_msg_web_req) {
        auto* q = static_cast<ZKNWebReqQuestionUnmarshaller*>(question);
        ZKNStringRef v;
        out << "--- web\n";
        if (q->getServer().getVHostID(v) == 0) out << "vhost: " << text(v) << "\n";
        if (q->getServer().getName(v) == 0) out << "name: " << text(v) << "\n";
        int port = 0;
        if (q->getServer().getPort(&port) == 0) out << "port: " << port << "\n";
        if (q->getURI(v) == 0) out << "uri: " << text(v) << "\n";
        if (q->getQuery(v) == 0) out << "query: " << text(v) << "\n";
        if (q->getClientIPAddress(v) == 0) out << "client-ip: " << text(v) << "\n";
        if (q->getConnectionID(v) == 0) out << "conn-id: " << text(v) << "\n";
        out << "secure: " << (q->isSecure() ? 1 : 0) << "\n";
        out << "subrequest: " << (q->isSubRequest() ? 1 : 0) << "\n";
        ZKNBuffer id;
        if (q->getSSLSession().getID(id) == 0)
            out << "session-id: " << std::string(reinterpret_cast<const char*>(id.getData()), static_cast<size_t>(id.getLen())) << "\n";
        const ZKNWebReqCertQuestion& cert = q->getSSLSession().getClientCert();
        if (cert.getSubjectDN(v) == 0) out << "subject: " << text(v) << "\n";
        if (cert.getIssuerDN(v) == 0) out << "issuer: " << text(v) << "\n";
        if (cert.getSerialNumber(v) == 0) out << "serial: " << text(v) << "\n";
        http.set(q->getHTTPParser());
    } else if (question->getType() == zkn_msg_web_rsp) {
        auto* q = static_cast<ZKNWebRspQuestion*>(question);
        ZKNStringRef v;
        out << "--- rsp\n";
        if (q->getVHostID(&v) == 0) out << "vhost: " << text(v) << "\n";
        if (q->getSessionID(&v) == 0) out << "session: " << text(v) << "\n";
        q->getHTTPBuffer(&http);
    } else {
        return;
    }
    out << "http: " << http.getLen() << "\n";
    out.write(reinterpret_cast<const char*>(http.getData()), http.getLen());
    out << "\n";
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::ofstream file(g_script.recordPath, std::ios::app | std::ios::binary);
    file << out.str();
}

/* The rule that answers the question, or null for the default lines. */
const Rule* pick_rule(ZKNProxyIFMessage* question) {
    if (question->getType() == zkn_msg_web_rsp) return g_script.hasRspRule ? &g_script.rspRule : nullptr;
    if (question->getType() != zkn_msg_web_req || g_script.rules.empty()) return nullptr;
    ZKNStringRef uri;
    if (static_cast<ZKNWebReqQuestionUnmarshaller*>(question)->getURI(uri) != 0) return nullptr;
    const std::string path = text(uri);
    const Rule* best = nullptr;
    for (const Rule& r : g_script.rules)
        if (path.compare(0, r.prefix.size(), r.prefix) == 0 && (best == nullptr || r.prefix.size() > best->prefix.size()))
            best = &r;
    return best;
}

class WebHandler : public ZKNProxyIFRequestHandler {
public:
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override {
        if (unsigned long st = begin(question)) return st;
        auto* a = new ZKNWebTransAnswerMarshaller(writer);
        write_record(question);
        const Rule* rule = pick_rule(question);
        a->setRspCode(static_cast<zkn_proxy_rsp_code_e>(rule != nullptr ? rule->code : g_script.code));
        unsigned long st = 0;
        if (g_script.echoToken && question->getType() == zkn_msg_web_req) {
            ZKNStringRef uri;
            static_cast<ZKNWebReqQuestionUnmarshaller*>(question)->getURI(uri);
            std::string u(uri.getData(), static_cast<size_t>(uri.getLen()));
            ZKNProxyIFMsgNameValue v;
            v.set(ZKNStringRef("X-Token"), ZKNStringRef(u.c_str()));
            st = a->addCmd(zkn_req_set_header, &v);
        }
        for (const auto& c : rule != nullptr ? rule->cmds : g_script.cmds) {
            if (st != 0) break;
            st = add_command(a, c);
        }
        return give(a, st, answer);
    }
};

class ConfigHandler : public ZKNProxyIFRequestHandler {
public:
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override {
        if (unsigned long st = begin(question)) return st;
        auto* a = new ZKNConfigAnswerMarshaller(writer);
        unsigned long st = 0;
        switch (static_cast<ZKNConfigQuestion*>(question)->getKind()) {
        case retrievePostURIs:
        case retrieveConfigFlags: {
            bool post = static_cast<ZKNConfigQuestion*>(question)->getKind() == retrievePostURIs;
            for (const auto& e : post ? g_script.postURIs : g_script.vhostFlags) {
                ZKNProxyIFMsgNameInt v;
                v.set(ZKNStringRef(e.first.c_str()), e.second);
                if ((st = a->addConfigData(post ? zkn_config_post_uris : zkn_config_flags, &v)) != 0) break;
            }
            break;
        }
        case retrieveURCConfig: {
            ZKNProxyIFMsgInt enabled(g_script.urcEnabled);
            st = a->addConfigData(zkn_config_urc, &enabled);
            if (st == 0 && g_script.urcEnabled == 1) {
                ZKNProxyIFMsgInt interval(g_script.urcInterval);
                st = a->addData(&interval);
            }
            break;
        }
        default: {
            int n = g_script.vhostCount >= 0 ? g_script.vhostCount : static_cast<int>(g_script.vhosts.size());
            ZKNProxyIFMsgInt count(n);
            st = a->addConfigData(zkn_config_virtual_hosts, &count);
            for (const auto& h : g_script.vhosts) {
                ZKNProxyIFMsgString id, branch;
                id.set(h.id.c_str());
                branch.set(h.branch.c_str());
                ZKNProxyIFMsgInt flags(h.flags), size(static_cast<int>(h.perms.size()) + (h.defaults == "-" ? 0 : 1));
                if (st == 0) st = a->addData(&id);
                if (st == 0) st = a->addData(&branch);
                if (st == 0) st = a->addData(&flags);
                if (st == 0) st = a->addData(&size);
                if (st == 0 && h.defaults != "-") {
                    ZKNProxyIFMsgNameValue d;
                    d.set(ZKNStringRef("<default>"), ZKNStringRef(h.defaults.c_str()));
                    st = a->addData(&d);
                }
                for (const auto& p : h.perms) {
                    ZKNProxyIFMsgNameValue m;
                    m.set(ZKNStringRef(p.first.c_str()), ZKNStringRef(p.second.c_str()));
                    if (st == 0) st = a->addData(&m);
                }
            }
        }
        }
        return give(a, st, answer);
    }
};

class URCHandler : public ZKNProxyIFRequestHandler {
public:
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override {
        if (unsigned long st = begin(question)) return st;
        auto* a = new ZKNURCVersionAnswerMarshaller(writer);
        const ZKNBuffer& asked = static_cast<ZKNURCVersionQuestion*>(question)->versionBytes();
        bool same = asked.getLen() == 20 && memcmp(asked.getData(), g_script.version, 20) == 0;
        unsigned long st = a->setData(g_script.version, same ? nullptr : &g_script.branches);
        return give(a, st, answer);
    }
};

template <class Handler, class Factory>
ZKNProxyIFRequestHandler* make() {
    auto* h = new Handler();
    h->initialize(new Factory());
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const char* conf = nullptr;
    const char* script = nullptr;
    const char* ready = nullptr;
    const char* tracePath = nullptr;
    int traceLevel = 9;
    static const option options[] = {{"conf", required_argument, nullptr, 'c'},
                                     {"script", required_argument, nullptr, 's'},
                                     {"counts", required_argument, nullptr, 'n'},
                                     {"ready", required_argument, nullptr, 'r'},
                                     {"trace", required_argument, nullptr, 't'},
                                     {"trace-level", required_argument, nullptr, 'l'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case 'c': conf = optarg; break;
        case 's': script = optarg; break;
        case 'n': g_countsPath = optarg; break;
        case 'r': ready = optarg; break;
        case 't': tracePath = optarg; break;
        case 'l': traceLevel = atoi(optarg); break;
        case 'h':
            printf("usage: zkn_test_daemon --conf FILE [--script FILE] [--counts FILE] [--ready FILE] "
                   "[--trace FILE] [--trace-level N]\n");
            return 0;
        default: return 2;
        }
    }
    if (conf == nullptr) {
        fprintf(stderr, "zkn_test_daemon: --conf is required\n");
        return 2;
    }
    if (script != nullptr) load_script(script);
    ZKNProxyIFSettings settings;
    if (unsigned long st = settings.load(conf)) {
        fprintf(stderr, "zkn_test_daemon: cannot read %s: %#lx\n", conf, st);
        return 1;
    }
    ZKNFileLog* traceLog = nullptr;
    if (tracePath != nullptr) {
        traceLog = new ZKNFileLog(tracePath);
        ZKNProxyIFLog::trace()->setLog(traceLog, false);
        ZKNProxyIFLog::trace()->setLevel(static_cast<uint32_t>(traceLevel));
        ZKNWebTransAnswerMarshaller::trace()->setLog(traceLog, false);
        ZKNWebTransAnswerMarshaller::trace()->setLevel(static_cast<uint32_t>(traceLevel));
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ZKNProxyIFRequestManager manager;
    if (unsigned long st = manager.initialize(settings, &ZKNStatsMgr::c_statsThreads)) {
        fprintf(stderr, "zkn_test_daemon: initialize: %#lx\n", st);
        return 1;
    }
    if (g_script.stopBeforePost > 0) manager.setBeforePostHook(stop_before_post);
    manager.registerMsgHandler(zkn_msg_web_req, make<WebHandler, ZKNWebReqQuestionFactory>());
    manager.registerMsgHandler(zkn_msg_web_rsp, make<WebHandler, ZKNWebRspQuestionFactory>());
    manager.registerMsgHandler(zkn_msg_config_req, make<ConfigHandler, ZKNConfigQuestionFactory>());
    manager.registerMsgHandler(zkn_msg_urc_version_req, make<URCHandler, ZKNURCVersionQuestionFactory>());
    if (unsigned long st = manager.startWorkers()) {
        fprintf(stderr, "zkn_test_daemon: startWorkers: %#lx\n", st);
        return 1;
    }
    if (ready != nullptr) {
        std::string tmp = std::string(ready) + ".tmp";
        FILE* f = fopen(tmp.c_str(), "w");
        if (f != nullptr) {
            fprintf(f, "%d\n", manager.pool()->adopted() ? 1 : 0);
            fclose(f);
            rename(tmp.c_str(), ready);
        }
    }
    int sig = 0;
    sigwait(&set, &sig);
    manager.shutdown();
    if (traceLog != nullptr) {
        ZKNProxyIFLog::trace()->setLog(nullptr, false);
        ZKNWebTransAnswerMarshaller::trace()->setLog(nullptr, false);
        delete traceLog;
    }
    return 0;
}
