/* The module manager's handle on one kind of one module library: it makes
 * the kind object through the library's factory, initialises it, enters it
 * in the module's and the module handle's kind tables, and forwards every
 * call unchanged. A handle without a kind object answers 0x35f02181 instead
 * of calling. Authentication handles also carry a level and are chained,
 * one chain per level. */
#ifndef ZKN_MODULE_IF_HANDLE_H
#define ZKN_MODULE_IF_HANDLE_H

#include <stdint.h>

#include "zkn/module/zkn_module_if_set.h"
#include "zkn/zkn_strings.h"

class ZKNModule;
class ZKNModuleHandle;
class ZKNModuleIF;
class ZKNProxyDecision;
class ZKNProxyTransaction;
class ZKNSessionRef;
class ZKNTrace;
struct ZKNModuleIFHandleSet;

class ZKNModuleIFHandle {
public:
    ZKNModuleIFHandle() = default;
    ZKNModuleIFHandle(const ZKNModuleIFHandle&) = delete;
    ZKNModuleIFHandle& operator=(const ZKNModuleIFHandle&) = delete;
    virtual ~ZKNModuleIFHandle();

    /* Records the module handle and the trace; 0. */
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    /* Forgets them. */
    virtual void shutdown();
    /* The kind's position in the kind tables. */
    virtual zkn_module_kind_e kind() const = 0;
    virtual ZKNModuleIF* moduleIF() const = 0;
    /* The kind object's name (the configured module name). */
    const ZKNString& name() const;
    /* The handle itself: handles are shared, never copied. */
    ZKNModuleIFHandle* clone() { return this; }

    ZKNModule* module() const;
    ZKNModuleHandle* moduleHandle() const { return m_moduleHandle; }
    uint32_t finalize();
    uint32_t finalizeBase();
    uint32_t getDependencies();
    const ZKNModuleIFSet* getInterfaces() const;
    void setInterfaces(const ZKNModuleIFSet* set);
    const ZKNModuleIFHandleSet* getInterfaceHandles() const;
    void setInterfaceHandles(const ZKNModuleIFHandleSet* set);

protected:
    /* The steps every kind handle's initialize shares, the factory call
     * given as create (which fills the kind object). */
    template <class K, class F>
    uint32_t initializeKind(ZKNModuleHandle* moduleHandle, ZKNTrace* trace, K** object, F loader);
    /* A forwarded call on a handle without a kind object: 0x35f0218f
     * logged, traceText traced, 0x35f02181. */
    uint32_t uninitialized(const char* traceText) const;
    /* Shuts the kind object down and destroys it. */
    void destroyKind(ZKNModuleIF** object);

    ZKNTrace* m_trace = nullptr;
    ZKNModuleHandle* m_moduleHandle = nullptr;
};

class ZKNAuthModule;
class ZKNSessionModule;
class ZKNPreAuthznModule;
class ZKNPostAuthznModule;
class ZKNResponseModule;
class ZKNTransactionModule;

class ZKNAuthModuleHandle : public ZKNModuleIFHandle {
public:
    ZKNAuthModuleHandle() = default;
    ~ZKNAuthModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace, int handleId);
    /* Shuts the rest of the chain down first, then this kind object. */
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_auth; }
    ZKNModuleIF* moduleIF() const override;
    ZKNAuthModule* authModule() const { return m_kind; }

    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary);
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int reauthenticate);
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);

    int getLevel() const { return m_level; }
    /* Also sets the kind object's level when it exists. */
    void setLevel(int level);
    ZKNAuthModuleHandle* getNext() const { return m_next; }
    /* Appends to a handle that has no successor yet. */
    void setNext(ZKNAuthModuleHandle* next);
    int getAuthModuleHandleID() const { return m_id; }

private:
    ZKNAuthModule* m_kind = nullptr;
    int m_id = 0;
    ZKNAuthModuleHandle* m_next = nullptr;
    int m_level = 0;
};

class ZKNSessionModuleHandle : public ZKNModuleIFHandle {
public:
    ~ZKNSessionModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_session; }
    ZKNModuleIF* moduleIF() const override;
    ZKNSessionModule* sessionModule() const { return m_kind; }

    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);
    uint32_t checkSessionTimeouts(long now);

private:
    ZKNSessionModule* m_kind = nullptr;
};

class ZKNPreAuthznModuleHandle : public ZKNModuleIFHandle {
public:
    ~ZKNPreAuthznModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_pre_authzn; }
    ZKNModuleIF* moduleIF() const override;

    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNProxyDecision* decision);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);

private:
    ZKNPreAuthznModule* m_kind = nullptr;
};

class ZKNPostAuthznModuleHandle : public ZKNModuleIFHandle {
public:
    ~ZKNPostAuthznModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_post_authzn; }
    ZKNModuleIF* moduleIF() const override;

    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);
    uint32_t logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);

private:
    ZKNPostAuthznModule* m_kind = nullptr;
};

class ZKNResponseModuleHandle : public ZKNModuleIFHandle {
public:
    ~ZKNResponseModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_response; }
    ZKNModuleIF* moduleIF() const override;

    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);

private:
    ZKNResponseModule* m_kind = nullptr;
};

class ZKNTransactionModuleHandle : public ZKNModuleIFHandle {
public:
    ~ZKNTransactionModuleHandle() override;
    uint32_t initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace);
    void shutdown() override;
    zkn_module_kind_e kind() const override { return zkn_kind_transaction; }
    ZKNModuleIF* moduleIF() const override;

    uint32_t handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);

private:
    ZKNTransactionModule* m_kind = nullptr;
};

#endif
