// One back-end server's TLS state: a toolkit environment opened with the
// junction key database and the class-wide settings, the I/O time-out of
// that server's connections and the session value saved from its first
// handshake, offered again by later ones for resumption.
#ifndef DVWEB_SSLCONNECTIONSTATE_H
#define DVWEB_SSLCONNECTIONSTATE_H

#include <cstdint>
#include <mutex>
#include <string>

struct tlk_object_s;

class SSLConnectionState {
  public:
    static constexpr size_t kSessionValueSize = 16;

    // Default I/O time-out of new states (seconds, 0 no limit).
    static int32_t ioTimeout_;
    // The base crypto library; 548 until set.
    static int32_t crypto_system_;
    // Whether a missing server DN is warned about on every connection.
    static bool enable_dup_ssl_dn_msgs;

    SSLConnectionState();
    SSLConnectionState(const SSLConnectionState&) = delete;
    SSLConnectionState& operator=(const SSLConnectionState&) = delete;
    ~SSLConnectionState();

    // 0 when the environment is ready.
    unsigned long creationStatus() const { return creationStatus_; }
    tlk_object_s* environment() const { return environment_; }
    int32_t ioTimeout() const { return ioTimeout_value_; }
    void setIOTimeout(int32_t seconds) { ioTimeout_value_ = seconds; }

    // The saved session value, if any.
    bool savedSession(std::string* value);
    // Keeps `value` unless one is already saved (checked under the mutex).
    void saveSessionIfNone(const std::string& value);
    bool hasSavedSession();
    void dropSavedSession();

  private:
    unsigned long create();

    unsigned long creationStatus_ = 0;
    tlk_object_s* environment_ = nullptr;
    int32_t ioTimeout_value_;
    char savedSession_[kSessionValueSize] = {};
    bool hasSavedSession_ = false;
    std::mutex mutex_;
};

#endif
