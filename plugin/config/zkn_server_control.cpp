// The proxy's start script, run directly (no shell: the installation root
// may hold blanks or other characters a shell would read).
#include "zkn_server_control.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn_config.h"
#include "zkn_config_io.h"

namespace {

int runScript(const std::string& script, const char* word) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execl(script.c_str(), script.c_str(), word, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void showLogEnd(ZKNConfigIO& io) {
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(zkncfg_paths().configFile.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) return;
    zknStzMoveStanza(f, "kvweb-plugins");
    if (f->status == 0) zknStzMoveEntryInStanza(f, "log-file");
    if (f->status != 0) {
        zknStzFileClose(f);
        return;
    }
    const std::string name = f->key != nullptr ? (f->value != nullptr ? f->value : "") : "msg__kvsarnik.log";
    zknStzFileClose(f);
    const std::string path = zkncfg_dir(ZKN_LOG_DIR) + name;
    // The file's last two lines (an empty one after a file of one line).
    char* lines[2] = {nullptr, nullptr};
    if (zkn_file_tail(path.c_str(), 2, lines) != 0) return;
    for (int i = 0; i < 2; ++i) {
        std::string line = lines[i] != nullptr ? lines[i] : "";
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        io.display(line.c_str());
    }
    for (char* line : lines) free(line);
    io.displayBlankLine();
}

}  // namespace

unsigned long manageServer(server_actions_e action, ZKNConfigIO& io) {
    const std::string script = zkncfg_dir(ZKN_SBIN_DIR) + "kvsarnik_start";
    const char* word = action == SERVER_START ? "start" : action == SERVER_STOP ? "stop" : "restart";
    if (runScript(script, word) == 0) return 0;
    if (action == SERVER_STOP) return DVZCO0077E;
    showLogEnd(io);
    return DVZCO0075E;
}
