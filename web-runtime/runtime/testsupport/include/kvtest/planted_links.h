// Links another account plants where a program running as root writes.
// The account owns the directory the program writes in (as the daemons'
// accounts own theirs) and puts there, at the name the program writes, a
// link to a file of root's, a link to a name where nothing is yet, a
// second (hard) name of root's file, or it moves the whole directory away
// and puts a link to root's directory in its place. The links are made as
// root and given to the account (what the account itself would have
// made); root's file and directory lie in a directory of root's alone.
// After the program ran, root's file is as it was and nothing new lies
// beside it.
#ifndef KVTEST_PLANTED_LINKS_H
#define KVTEST_PLANTED_LINKS_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvtest/files.h"
#include "kvtest/remove_at_exit.h"
#include "kvtest/system_user.h"

namespace kvtest {

enum class Planting { linkToFile, linkToNothing, secondName, directoryLink };

struct PlantingCase {
    Planting how;
    const char* name;
};

// Every way, as the rows of a table.
inline const std::vector<PlantingCase>& plantings() {
    static const std::vector<PlantingCase> all{
        {Planting::linkToFile, "a link to root's file"},
        {Planting::linkToNothing, "a link to a name where nothing is yet"},
        // The kernel keeps the account from linking root's file
        // (fs.protected_hardlinks); an administrator's copy or another
        // kernel need not.
        {Planting::secondName, "a second name of root's file"},
        {Planting::directoryLink, "the directory moved away and a link put in its place"},
    };
    return all;
}

class PlantedLinks {
public:
    static constexpr const char* kContent = "precious\n";

    explicit PlantedLinks(const char* account = "kvtestplanter") {
        if (::geteuid() != 0) {
            why_ = "another account's links need root to be played";
            return;
        }
        if (!ensure_system_user(account, uid_, gid_, why_)) return;
        char pattern[] = "/tmp/kvtest_victim_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            why_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        victimDir_ = pattern;
        removeAtExit(victimDir_);
        ::chmod(victimDir_.c_str(), 0700);
        victim_ = victimDir_ + "/victim";
        writeFile(victim_, kContent, 0600);
        ready_ = true;
    }
    ~PlantedLinks() {
        std::error_code ignored;
        if (!victimDir_.empty()) std::filesystem::remove_all(victimDir_, ignored);
    }
    PlantedLinks(const PlantedLinks&) = delete;
    PlantedLinks& operator=(const PlantedLinks&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& victim() const { return victim_; }
    const std::string& victimDir() const { return victimDir_; }

    // Gives the directory (made when missing) to the account.
    void own(const std::string& dir) const {
        std::filesystem::create_directories(dir);
        (void)!::chown(dir.c_str(), uid_, gid_);
        ::chmod(dir.c_str(), 0755);
    }

    // Plants at dir/name; for a directory link the directory's parent must
    // be the account's too.
    void plant(Planting how, const std::string& dir, const std::string& name) const {
        const std::string at = dir + "/" + name;
        std::error_code ignored;
        switch (how) {
            case Planting::linkToFile:
                std::filesystem::remove(at, ignored);
                symlinkAsAccount(victim_, at);
                break;
            case Planting::linkToNothing:
                std::filesystem::remove(at, ignored);
                symlinkAsAccount(victimDir_ + "/made-" + name, at);
                break;
            case Planting::secondName:
                std::filesystem::remove(at, ignored);
                (void)!::link(victim_.c_str(), at.c_str());
                break;
            case Planting::directoryLink:
                std::filesystem::rename(dir, dir + ".moved", ignored);
                symlinkAsAccount(victimDir_, dir);
                break;
        }
    }

    // Takes the planting back (and what the program left at the name).
    void clear(Planting how, const std::string& dir, const std::string& name) const {
        std::error_code ignored;
        if (how == Planting::directoryLink) {
            std::filesystem::remove(dir, ignored);
            std::filesystem::rename(dir + ".moved", dir, ignored);
        } else {
            std::filesystem::remove(dir + "/" + name, ignored);
        }
        // Anything made beside root's file goes, so that each case starts
        // clean.
        for (const auto& entry : std::filesystem::directory_iterator(victimDir_, ignored))
            if (entry.path().string() != victim_) std::filesystem::remove_all(entry.path(), ignored);
    }

    // "" when root's file is as it was and nothing new lies beside it; else
    // what changed.
    std::string victimChanged() const {
        struct stat st {};
        if (::lstat(victim_.c_str(), &st) != 0) return "root's file is gone";
        std::string changed;
        const std::string now = readFile(victim_);
        if (now != kContent)
            changed += "its content changed to " + std::to_string(now.size()) + " bytes beginning '" +
                       now.substr(0, 40) + "'; ";
        if (st.st_uid != 0 || st.st_gid != 0) changed += "its owner changed; ";
        if ((st.st_mode & 07777) != 0600) changed += "its mode changed; ";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(victimDir_, ignored))
            if (entry.path().string() != victim_) changed += entry.path().string() + " was made; ";
        return changed;
    }

private:
    void symlinkAsAccount(const std::string& target, const std::string& at) const {
        (void)!::symlink(target.c_str(), at.c_str());
        (void)!::lchown(at.c_str(), uid_, gid_);
    }

    bool ready_ = false;
    std::string why_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string victimDir_;
    std::string victim_;
};

}  // namespace kvtest

#endif
