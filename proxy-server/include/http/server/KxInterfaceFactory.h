// The owner of all interfaces and worker pools of the process: builds them
// from the configuration, binds the listening sockets while the process is
// still privileged, starts them, and stops and shuts them down at the end
// (pools before interfaces).
#ifndef KX_HTTP_SERVER_KXINTERFACEFACTORY_H
#define KX_HTTP_SERVER_KXINTERFACEFACTORY_H

#include <cstdint>
#include <vector>

#include "kv/kv_stats.h"
#include "zfc/ZObject.h"

class KxInterface;
class KxWorker;
class NameValueList;
class NameValueListArrayList;

class KxInterfaceFactory : public ZObject_7_0_0 {
public:
    static void setupPrimaryFactory();
    static KxInterfaceFactory* getPrimaryFactory() { return primaryFactory_; }
    static void deletePrimaryFactory();

    // The built-in interface from the [server] settings; texts may be null.
    void createInterface(const char* httpPort, int httpEnabled, const char* httpsPort,
                         int httpsEnabled, const char* webHttpPort, const char* webHttpsPort,
                         const char* webHttpProtocol, const char* webHttpsProtocol,
                         const char* networkInterface, int32_t workerThreads,
                         const char* acceptClientCerts, const char* certLabel,
                         int32_t maxQueueEntries, int32_t maxQueueTime);
    // One interface definition (the list loses every key it reads).
    void createInterface(NameValueList* list);
    void createInterfaces(NameValueListArrayList* lists);

    void asRootSetup();
    void start();
    void stop();
    void shutdown();

    static void getDefaultWorker(KxWorker** out);
    void getDefaultInterfaces(KxInterface** httpOut, KxInterface** httpsOut);
    int32_t getTotalNumWorkers();
    int32_t getNumWorkLists() { return static_cast<int32_t>(workers_.size()); }

    void enableQueueStats();
    void disableQueueStats();
    void resetQueueStats();
    void addWorkListStats(kv_stats_record_t* records, uint32_t* index);
    void addQueueStats(kv_stats_record_t* records, uint32_t* index);
    static void freeStatsString(char* text);

    const std::vector<KxWorker*>& workers() const { return workers_; }
    const std::vector<KxInterface*>& interfaces() const { return interfaces_; }

    ~KxInterfaceFactory() override;

private:
    KxInterfaceFactory() = default;

    std::vector<KxWorker*> workers_;
    std::vector<KxInterface*> interfaces_;
    // The certificate callback cache creations this factory's interfaces made.
    int callbackCaches_ = 0;
    static KxInterfaceFactory* primaryFactory_;
};

#endif
