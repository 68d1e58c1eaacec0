// The stanza files of one directory as a policy source: the embedded
// default. Edits hold the store's lock file and rewrite the files by atomic
// rename; a running server looks at the files' identity, size and time of
// change every "cache-refresh-interval" seconds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <mutex>
#include <thread>

#include "kv/kv_safe_path.h"
#include "policy_source.h"
#include "store_lock.h"

namespace kvazn {
namespace {

constexpr const char* kServerList = "servers.conf";

// Identity, size and time of change of every store file.
std::string fingerprint(const std::string& directory) {
    std::string out;
    for (const char* name : {"users.conf", "groups.conf", "registry.conf", "actions.conf", "acls.conf", "pops.conf",
                             "rules.conf", "objects.conf"}) {
        struct stat st {};
        if (::stat((directory + "/" + name).c_str(), &st) != 0) {
            out += "-;";
            continue;
        }
        out += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
               "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

class Hold : public EditHold {
public:
    explicit Hold(const std::string& directory) : lock_(directory) {}
    bool held() const { return lock_.held(); }

private:
    StoreLock lock_;
};

class Poller : public ChangeFollower {
public:
    Poller(std::string directory, long seconds, std::string seen, std::function<void()> changed)
        : thread_([this, directory = std::move(directory), seconds, seen = std::move(seen),
                   changed = std::move(changed)]() mutable { run(directory, seconds, seen, changed); }) {}
    ~Poller() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run(const std::string& directory, long seconds, std::string seen, const std::function<void()>& changed) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::seconds(seconds), [&] { return stop_; })) return;
            }
            const std::string now = fingerprint(directory);
            if (now == seen) continue;
            // A store caught half-written fails to load and keeps the last
            // good snapshot; the rest of the edit changes the files again.
            seen = now;
            changed();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: started once the members above exist
};

std::string trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// A server's name is a stanza name; the other texts are values, which may
// hold "=" (a certificate subject does).
bool validListText(const std::string& text, bool name) {
    return (!name || text.find_first_of("=[]#") == std::string::npos) &&
           kvreg::controlCharacterAt(text) == std::string::npos && trim(text) == text;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A server reads a store whose file holds a line that does not read as no
// store at all (it keeps its last snapshot): it never decides on half an
// object. An editor goes on without the line, so that the store can be
// looked at and mended; what it writes is then checked by mayDrop.
class StanzaSource : public PolicySource {
public:
    StanzaSource(std::string directory, bool serving) : directory_(std::move(directory)), serving_(serving) {}

    const char* kind() const override { return "files"; }
    std::string where() const override { return directory_; }
    std::string homeDirectory() const override { return directory_; }
    std::vector<kvreg::Stanza> selection() const override {
        return {{"aznapi-configuration", 0, {{"db-file", directory_, 0}}}};
    }

    bool exists() override {
        struct stat st {};
        return ::stat((directory_ + "/users.conf").c_str(), &st) == 0;
    }

    bool create(const PolicyStore& initial, std::string& error) override {
        if (!initial.writableTexts(PolicyStore{}, error)) return false;
        if (::mkdir(directory_.c_str(), 0750) != 0 && errno != EEXIST) {
            error = "cannot create " + directory_ + ": " + std::strerror(errno);
            return false;
        }
        if (exists()) {
            error = "a store exists already in " + directory_;
            return false;
        }
        return initial.save(directory_, error);
    }

    bool load(PolicyStore& store, std::vector<RefusedObject>& refused, std::string& error) override {
        refused.clear();
        // Taken before the files are read: an edit made while they are
        // read is seen by the first poll instead of taken for this state.
        const std::string seen = fingerprint(directory_);
        kvreg::LoadError failure;
        std::vector<kvreg::LeftOutLine> leftOut;
        if (!store.load(directory_, failure, serving_ ? nullptr : &leftOut)) {
            error = failure.text();
            return false;
        }
        for (const auto& l : leftOut) {
            const std::string where = l.file + ":" + std::to_string(l.line);
            if (l.header)
                refused.push_back({where, l.message + ": this header and the lines up to the next are left out; an "
                                                      "edit of the store is refused until the file is mended by hand"});
            else
                refused.push_back({where, l.message + " (in [" + l.stanza + "]): left out; an edit that changes or "
                                                      "removes [" + l.stanza + "] writes it without the line"});
        }
        std::lock_guard lock(mutex_);
        loaded_ = seen;
        leftOut_ = std::move(leftOut);
        return true;
    }

    bool save(const PolicyStore& before, const PolicyStore& after, std::string& error) override {
        if (!after.writableTexts(before, error) || !mayDrop(before, after, error)) return false;
        if (!after.save(directory_, error)) return false;
        std::lock_guard lock(mutex_);
        leftOut_.clear();
        return true;
    }

    std::unique_ptr<EditHold> holdForEdit(std::string& error) override {
        auto hold = std::make_unique<Hold>(directory_);
        if (!hold->held()) {
            error = "cannot lock the policy store in " + directory_ + ": " + std::strerror(errno);
            return nullptr;
        }
        return hold;
    }

    std::unique_ptr<ChangeFollower> follow(long pollSeconds, std::function<void()> changed) override {
        if (pollSeconds <= 0) return nullptr;
        std::string seen;
        {
            std::lock_guard lock(mutex_);
            seen = loaded_;
        }
        return std::make_unique<Poller>(directory_, pollSeconds, seen, std::move(changed));
    }

    // "servers.conf": a stanza [server NAME] per server (socket, kind,
    // host, task-port, cert-subject); lists of the older form, stanza
    // [servers] with "name = socket" entries, are read too.
    bool readServers(std::vector<ServerEntry>& servers, std::string& error) override {
        servers.clear();
        const std::string path = directory_ + "/" + kServerList;
        // The store is a daemon's account's, and root lists its servers:
        // not through a link or a second name the account planted.
        std::string text;
        if (const int failed = kv_safe_read_file(path, &text)) {
            if (failed == ENOENT) return true;
            error = path + ": " + std::strerror(failed);
            return false;
        }
        std::istringstream in(text);
        std::string line;
        enum { kNone, kOld, kOne } section = kNone;
        while (std::getline(in, line)) {
            const std::string t = trim(line);
            if (t.empty() || t[0] == '#') continue;
            if (t[0] == '[') {
                section = kNone;
                if (t == "[servers]") section = kOld;
                else if (t.size() > 9 && t.rfind("[server ", 0) == 0 && t.back() == ']') {
                    section = kOne;
                    servers.push_back({});
                    servers.back().name = trim(t.substr(8, t.size() - 9));
                }
                continue;
            }
            const size_t eq = t.find('=');
            if (eq == std::string::npos || section == kNone) continue;
            const std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
            if (section == kOld) {
                ServerEntry e;
                e.name = key;
                e.socket = value;
                servers.push_back(std::move(e));
                continue;
            }
            ServerEntry& e = servers.back();
            if (key == "socket") e.socket = value;
            else if (key == "kind") e.kind = value;
            else if (key == "host") e.host = value;
            else if (key == "task-port") e.taskPort = std::atoi(value.c_str());
            else if (key == "cert-subject") e.certSubject = value;
        }
        return true;
    }

    bool putServer(const ServerEntry& server, std::string& error) override {
        if (!validListText(server.name, true)) {
            error = "a server name may not hold '=', '[', ']', '#', control characters or surrounding blanks";
            return false;
        }
        for (const std::string* text : {&server.socket, &server.kind, &server.host, &server.certSubject}) {
            if (!validListText(*text, false)) {
                error = "a server's socket, kind, host or subject may not hold control characters or surrounding "
                        "blanks";
                return false;
            }
        }
        if (server.name.empty()) {
            error = "a server needs a name";
            return false;
        }
        auto hold = holdForEdit(error);
        if (hold == nullptr) return false;
        std::vector<ServerEntry> servers;
        if (!readServers(servers, error)) return false;
        bool replaced = false;
        for (auto& entry : servers) {
            if (entry.name != server.name) continue;
            entry = server;
            replaced = true;
        }
        if (!replaced) servers.push_back(server);
        return writeServers(servers, error);
    }

    bool removeServer(const std::string& name, const std::string& socket, std::string& error) override {
        auto hold = holdForEdit(error);
        if (hold == nullptr) return false;
        std::vector<ServerEntry> servers;
        if (!readServers(servers, error)) return false;
        std::vector<ServerEntry> kept;
        for (const auto& entry : servers)
            if (!(entry.name == name && entry.socket == socket)) kept.push_back(entry);
        if (kept.size() == servers.size()) return true;
        return writeServers(kept, error);
    }

private:
    // Writing the files drops the lines the last load left out. It may only
    // where the edit rewrites what held them: the object of the stanza a
    // line stood in is changed or removed by this edit (whatever that line
    // meant is then what the administrator asked for instead). Any other
    // edit would change that object unasked, or report success while the
    // servers go on refusing the file: it is refused, naming the line.
    bool mayDrop(const PolicyStore& before, const PolicyStore& after, std::string& error) {
        std::vector<kvreg::LeftOutLine> leftOut;
        {
            std::lock_guard lock(mutex_);
            leftOut = leftOut_;
        }
        for (const auto& l : leftOut) {
            const std::string where = l.file + ":" + std::to_string(l.line);
            if (l.header) {
                error = where + ": " + l.message +
                        ": the lines after this header belong to no stanza that can be read; mend the file by hand "
                        "(nothing was changed)";
                return false;
            }
            const std::string file = baseName(l.file);
            auto stanzaOf = [&](const PolicyStore& store) -> std::string {
                for (const auto& s : store.fileStanzas(file))
                    if (s.name == l.stanza) return kvreg::formatStanzas({s});
                return {};
            };
            const std::string now = stanzaOf(after);
            if (now.empty() || now != stanzaOf(before)) continue;
            error = where + ": " + l.message + " (in [" + l.stanza + "]): this edit does not change [" + l.stanza +
                    "], and would drop the line unasked; mend it first with an edit of [" + l.stanza +
                    "] (for a user: policyctl account NAME ..., or user remove NAME) or by hand (nothing was "
                    "changed)";
            return false;
        }
        return true;
    }

    bool writeServers(const std::vector<ServerEntry>& servers, std::string& error) {
        std::vector<kvreg::Stanza> out;
        for (const auto& s : servers) {
            kvreg::Stanza stanza{"server " + s.name, 0, {}};
            if (!s.socket.empty()) stanza.entries.push_back({"socket", s.socket, 0});
            if (!s.kind.empty()) stanza.entries.push_back({"kind", s.kind, 0});
            if (!s.host.empty()) stanza.entries.push_back({"host", s.host, 0});
            if (s.taskPort > 0) stanza.entries.push_back({"task-port", std::to_string(s.taskPort), 0});
            if (!s.certSubject.empty()) stanza.entries.push_back({"cert-subject", s.certSubject, 0});
            out.push_back(std::move(stanza));
        }
        return kvreg::writeFileAtomically(directory_ + "/" + kServerList,
                                          "# The servers that take administration tasks.\n" + kvreg::formatStanzas(out),
                                          0644, error);
    }

    std::string directory_;
    bool serving_;
    std::mutex mutex_;
    std::string loaded_;  // the fingerprint of the last load
    std::vector<kvreg::LeftOutLine> leftOut_;  // the lines it left out
};

bool claims(const SourceRequest& request) {
    const std::string& l = request.location;
    return !l.empty() && l.rfind("ldap://", 0) != 0 && l.rfind("ldaps://", 0) != 0;
}

std::unique_ptr<PolicySource> open(const SourceRequest& request, std::string& error) {
    if (request.location.empty()) {
        error = "no policy store directory";
        return nullptr;
    }
    return std::make_unique<StanzaSource>(request.location, request.serving);
}

const bool registered = [] {
    registerSourceKind({"files", claims, open});
    return true;
}();

}  // namespace
}  // namespace kvazn
