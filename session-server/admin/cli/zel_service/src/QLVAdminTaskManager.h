// The administration-service plug-in's task manager: the registered task
// handlers (newest first), their start and stop with the plug-in, the task
// list, and for a task text the handler whose grammar matches best. One
// object, QLVAdminTaskManager::m_taskManager, behind the four entry points.
// Its members are constant-initialised, so handlers constructed at load time
// may register in any order of the library's static objects.
#ifndef QLV_QLVADMINTASKMANAGER_H
#define QLV_QLVADMINTASKMANAGER_H

#include <pthread.h>
#include <stdint.h>

#include <mutex>

#include "zfc/ZArrayList.h"
#include "zfc/ZUTF8String.h"

class QLVAdminTaskHandler;

class QLVAdminTaskManager {
public:
    constexpr QLVAdminTaskManager() = default;
    ~QLVAdminTaskManager();

    unsigned long registerTask(QLVAdminTaskHandler* handler);
    unsigned long initialize(long initData);
    unsigned long shutdown();
    unsigned long listTasks(long creds, char* locale, long in, long out);
    unsigned long performTask(long creds, char* locale, char* task, long in, long out);

    static unsigned long tokenizeCommand(char* task, ZArrayList_7_0_0* words);
    unsigned long createUsageMsg(const char* locale, int heading, int count, QLVAdminTaskHandler** handlers,
                            ZUTF8String_7_0_0& text);
    static void initializeAttributes();

    // The server name the runtime gave at start ("" before).
    const char* serverName() const { return serverName_ != nullptr ? serverName_ : ""; }

    static QLVAdminTaskManager m_taskManager;
    static std::once_flag m_tasksInit;

    static constexpr int kMaxCandidates = 128;
    static constexpr size_t kMaxWords = 128;

private:
    struct Node {
        QLVAdminTaskHandler* handler;
        Node* next;
    };
    Node* head_ = nullptr;
    pthread_rwlock_t lock_ = PTHREAD_RWLOCK_INITIALIZER;
    bool initialised_ = false;
    char* cfgFile_ = nullptr;
    char* serverName_ = nullptr;
};

#endif
