// The process-wide registry of session data classes: each (data class,
// instance) pair gets a numeric key, 1, 2, 3, ... in the order of first
// registration (0 = not registered). Registration happens at start, before
// the first cache entry is built; afterwards the registry is only read.
#ifndef DVWEB_SESSION_KXSESSIONDATAREGISTRY_H
#define DVWEB_SESSION_KXSESSIONDATAREGISTRY_H

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

class KXSessionDataRegistry {
  public:
    KXSessionDataRegistry() = default;
    KXSessionDataRegistry(const KXSessionDataRegistry&) = delete;
    KXSessionDataRegistry& operator=(const KXSessionDataRegistry&) = delete;

    // The pair's key, assigned on its first registration.
    unsigned registerData(const char* dataClass, const char* instance);
    // 0 for a pair never registered.
    unsigned getKeyForData(const char* dataClass, const char* instance) const;
    // The registered texts (owned by the registry), or NULLs for an unknown key.
    void getDataForKey(unsigned key, const char** dataClass, const char** instance) const;
    unsigned getMaxKey() const { return static_cast<unsigned>(names_.size()); }

  private:
    static std::string pairKey(const char* dataClass, const char* instance);

    std::unordered_map<std::string, unsigned> keys_;
    std::deque<std::pair<std::string, std::string>> names_;  // key - 1 -> pair; stable addresses
};

#endif
