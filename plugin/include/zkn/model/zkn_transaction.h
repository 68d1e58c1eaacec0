/* One web exchange: a request, its response, the outcome the core decides
 * and the state an answer leaves for the next pass. The subclass owns the
 * request and the response. */
#ifndef ZKN_TRANSACTION_H
#define ZKN_TRANSACTION_H

#include "zkn/model/zkn_proxy_rsp_code.h"
#include "zkn/model/zkn_request.h"
#include "zkn/model/zkn_response.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_epoch_version.h"

enum zkn_log_levels_e { zkn_log_error = 0, zkn_log_warning = 1, zkn_log_info = 2 };

class ZKNTransaction {
public:
    explicit ZKNTransaction(ZKNAllocator* allocator = nullptr) : m_allocator(allocator) {}
    ZKNTransaction(const ZKNTransaction&) = delete;
    ZKNTransaction& operator=(const ZKNTransaction&) = delete;
    virtual ~ZKNTransaction() = default;

    /* Logs the catalog text of messageId formatted with the further
     * arguments (at most 199 characters); an id without text logs
     * DVZIC0640E naming it and returns 0. */
    virtual unsigned long logMessage(zkn_log_levels_e level, unsigned long messageId, ...);
    /* Writes finished text to the web server's log. */
    virtual unsigned long logMessage(zkn_log_levels_e level, const char* text) = 0;
    virtual void setRetry(bool retry) { m_retry = retry; }
    /* Called before a question is sent again; non-zero ends the request. */
    virtual unsigned long prepareForRetry() { return 0; }

    bool shouldRetry() const { return m_retry; }
    /* Stores the outcome; 4 also asks the response for the default body. */
    unsigned long setResult(int code);
    int getResult() const { return m_result; }
    ZKNRequest* request() const { return m_request; }
    ZKNResponse* response() const { return m_response; }
    ZKNAllocator* allocator() const { return m_allocator; }
    /* The cache version an answer carried, or null. */
    const ZKNEpochVersion* getURCVersion() const { return m_hasURCVersion ? &m_urcVersion : nullptr; }
    void setURCVersion(const unsigned char* version);

    void* allocate(unsigned size) { return ZKNAllocator::allocate(m_allocator, size); }
    void* reallocate(void* block, unsigned oldSize, unsigned newSize) {
        return ZKNAllocator::reallocate(m_allocator, block, oldSize, newSize);
    }
    void deallocate(void* block) { ZKNAllocator::deallocate(m_allocator, block); }
    void* duplicate(const void* bytes, unsigned size) {
        return ZKNAllocator::duplicate(m_allocator, bytes, size);
    }
    /* Resolves location against the request's full URL. */
    unsigned long buildRedirectURL(const ZKNStringRef& location, ZKNString* url);

protected:
    ZKNRequest* m_request = nullptr;
    ZKNResponse* m_response = nullptr;

private:
    int m_result = 0;
    bool m_retry = false;
    ZKNAllocator* m_allocator;
    bool m_hasURCVersion = false;
    ZKNEpochVersion m_urcVersion;
};

#endif
