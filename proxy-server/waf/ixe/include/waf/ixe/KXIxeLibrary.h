// The inspection engine library: copied from the distribution directory into
// the directory of the process-id file, loaded from the copy, bound to its
// 25 entry points through its look-up function "ixeSymbol", and the copy
// deleted again when it is unloaded.
#ifndef WAF_IXE_KXIXELIBRARY_H
#define WAF_IXE_KXIXELIBRARY_H

#include <memory>
#include <string>

#include "waf/ixe/ixe_engine.h"

class ZSharedLibrary_7_0_0;

class KXIxeLibrary {
public:
    static constexpr const char* kFileName = "obrel-ixe1.so";

    KXIxeLibrary();
    ~KXIxeLibrary();
    KXIxeLibrary(const KXIxeLibrary&) = delete;
    KXIxeLibrary& operator=(const KXIxeLibrary&) = delete;

    unsigned long load(const char* sourceDirectory, const char* copyDirectory);
    // Writes the copy afresh: a file left at the destination is removed
    // first, and the copy is made private to the owner (0700) without
    // following a link. A destination directory that others than its owner
    // may write to is refused, since whoever can write there could swap the
    // code that is loaded.
    static unsigned long copyLibrary(const char* source, const char* destination);
    unsigned long unload();

    bool loaded() const { return library_ != nullptr; }
    const std::string& copyPath() const { return copyPath_; }

    // The entry points, valid after load returned 0.
    qwrtInitialize_t qwrtInitialize = nullptr;
    qwrtFinalize_t qwrtFinalize = nullptr;
    ixeGetVersion_t ixeGetVersion = nullptr;
    ixeCheckVersion_t ixeCheckVersion = nullptr;
    ixeLogCrashEx_t ixeLogCrashEx = nullptr;
    ixeIssueEnableAll_t ixeIssueEnableAll = nullptr;
    ixeIssueDisableAll_t ixeIssueDisableAll = nullptr;
    ixeIssueEnable_t ixeIssueEnable = nullptr;
    ixeIssueDisable_t ixeIssueDisable = nullptr;
    ixeHttpCreate3_t ixeHttpCreate3 = nullptr;
    ixeHttpDestroy_t ixeHttpDestroy = nullptr;
    ixeHttpSetExceptionHandler_t ixeHttpSetExceptionHandler = nullptr;
    ixeHttpSetParameter_t ixeHttpSetParameter = nullptr;
    ixeHttpCreateConnection2_t ixeHttpCreateConnection2 = nullptr;
    ixeHttpRequestData_t ixeHttpRequestData = nullptr;
    ixeHttpResponseData_t ixeHttpResponseData = nullptr;
    ixeHttpDestroyConnection_t ixeHttpDestroyConnection = nullptr;
    ixeCoalescerInitialize_t ixeCoalescerInitialize = nullptr;
    ixeCoalescerFinalize_t ixeCoalescerFinalize = nullptr;
    ixeCoalescerCreate3_t ixeCoalescerCreate3 = nullptr;
    ixeCoalescerDestroy_t ixeCoalescerDestroy = nullptr;
    ixeCoalescerSetParameter_t ixeCoalescerSetParameter = nullptr;
    ixeCoalescerProcess3_t ixeCoalescerProcess3 = nullptr;
    ixeCoalescerAge_t ixeCoalescerAge = nullptr;
    ixeCoalescerFlush_t ixeCoalescerFlush = nullptr;

private:
    void clearEntryPoints();

    std::string copyPath_;
    std::unique_ptr<ZSharedLibrary_7_0_0> library_;
};

#endif
