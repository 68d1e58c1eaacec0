// The process-level duties of the proxy's daemon: the stop-signal mask and
// the wait for a stop signal, going to the background with a hand-shake that
// tells the launching shell whether start-up worked, the PID file, output
// redirection, the change to the configured user and group, resource limits
// and the file-creation mask. The one subclass (the server manager) starts
// and stops everything else in doInit and doCleanup. No operation throws;
// each reports through a status word (0 = success).
#ifndef KX_SERVER_KVWYTSERVER_H
#define KX_SERVER_KVWYTSERVER_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class KVWYTServer {
public:
    KVWYTServer(const char* name, uint32_t flags);
    virtual ~KVWYTServer();

    KVWYTServer(const KVWYTServer&) = delete;
    KVWYTServer& operator=(const KVWYTServer&) = delete;

    virtual void doInit(unsigned long& status) { status = 0; }
    virtual void doCleanup(unsigned long& status) { status = 0; }
    virtual void cleanup(unsigned long& status);

    void init(int argc, char** argv, unsigned long& status);
    void run(unsigned long& status);

    // startupOutput: the file the daemon's output goes to once it is in the
    // background (redirectOutput); when start-up fails there, the launcher
    // shows what the daemon wrote to it.
    void becomeBackground(unsigned long& status, const std::string& startupOutput = std::string());
    void redirectOutput(const char* path, unsigned long& status);
    void createPIDFile(const char* path, unsigned long& status);
    // retainGroups keeps the supplementary groups (needed by a non-root
    // daemon, which may not drop them).
    void setUnixID(const char* user, const char* group, bool retainGroups, unsigned long& status);
    // allowCores: whether the core-file limit is raised too; cores of a
    // process holding session keys are kept off unless asked for.
    static void setRlimit(uint64_t maxFiles, uint64_t maxProcesses, bool allowCores,
                          unsigned long& status);
    // Waits for the first stop signal; returns it.
    static int signalHandler();

    void startupMonitor();
    // Ends the start-up monitor thread (at once when run was never entered)
    // and joins it; nothing when none was started.
    void stopStartupMonitor();

    bool initialised() const { return initialised_; }
    bool running() const { return running_; }
    bool stopped() const { return stopped_; }
    const std::string& pidFilePath() const { return pidFilePath_; }
    const std::string& daemonName() const { return name_; }
    int argc() const { return argc_; }
    char** argv() const { return argv_; }
    uint32_t startupFlags() const { return flags_; }

    // The server object while it starts and runs; null otherwise.
    static KVWYTServer* active_;

private:
    bool initialised_ = false;
    uint32_t flags_ = 0;
    bool running_ = false;
    // The start-up monitor (background start) and what it waits for.
    pthread_t startupMonitor_{};
    bool startupMonitorStarted_ = false;
    std::mutex startupMutex_;
    std::condition_variable startupWake_;
    bool runEntered_ = false;   // under startupMutex_
    bool startupStop_ = false;  // under startupMutex_
    std::string name_;
    std::string outputFile_;
    int startupPipe_[2] = {-1, -1};
    bool pidFileCreated_ = false;
    std::string pidFilePath_;
    bool stopped_ = false;
    char** argv_ = nullptr;
    int argc_ = 0;
};

// Thread entry of the start-up monitor.
extern "C" void* runStartupMonitor(void* server);
// Resets the signal's action to the default and raises it again.
extern "C" void fatal_signal_handler(int signo);

#endif
