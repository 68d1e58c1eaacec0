// A key file of the interoperable cookie token, written by ruvokeyfile into
// a directory the test owns, with the password given through a 0600 file.
#ifndef KVTEST_RUVO_KEY_FILE_H
#define KVTEST_RUVO_KEY_FILE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kvtest {

// Runs a shell command; its standard output (binary safe) and exit status.
inline std::string shellOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes dir/<name> with the given realm and password; returns its path
// (empty after a failed run, with the failure recorded).
inline std::string writeRuvoKeyFile(const std::string& tool, const std::string& dir, const std::string& name,
                                    const std::string& realm, const std::string& password) {
    const std::string passwordFile = dir + "/" + name + ".pw";
    {
        std::ofstream out(passwordFile);
        out << password << "\n";
    }
    chmod(passwordFile.c_str(), 0600);
    const std::string path = dir + "/" + name;
    int status = 0;
    shellOutput(shellQuote(tool) + " --force --realm " + shellQuote(realm) + " --out " + shellQuote(path) +
                    " --password-file " + shellQuote(passwordFile) + " 2>&1",
                &status);
    EXPECT_EQ(status, 0) << "ruvokeyfile failed for " << path;
    return status == 0 ? path : std::string();
}

}  // namespace kvtest

#endif
