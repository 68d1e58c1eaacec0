/* A loop-back TCP listener that runs a callback for an authorised caller
 * and answers with its int32 result (the daemon's reload on "-rotf").
 *
 * Anyone on the machine can connect to a loop-back port, so a caller must
 * first send the token held in a 0600 file of the daemon's state directory;
 * the listener reads the file when it starts, and notify() reads it to
 * prove itself. A caller without the token is hung up on unanswered. */
#ifndef ZKN_SIGNALLER_H
#define ZKN_SIGNALLER_H

#include <stdint.h>

#include <memory>
#include <string>

class ZKNListenerThread;

class ZKNSignaller {
public:
    typedef int (*Callback)(void* userData);
    /* Bytes of the token (sent as hex text). */
    static constexpr size_t c_tokenBytes = 32;

    ZKNSignaller(const char* host, int port, const char* tokenFile);
    ZKNSignaller(const ZKNSignaller&) = delete;
    ZKNSignaller& operator=(const ZKNSignaller&) = delete;
    virtual ~ZKNSignaller();

    /* Writes a fresh random token to the file, mode 0600 (the daemon does
     * this before it starts the listener). 0 or 0x35f02036. */
    static unsigned long createTokenFile(const char* path);

    /* Reads the token and starts the listener; false when either failed. */
    bool startListener(void* userData, Callback callback);
    /* The client side: the callback's result, or 0x35f02036. */
    int notify();
    /* Stops and joins the listener. */
    void shutdown();
    /* The port bound (useful when 0 asked the system for one); -1 when the
     * listener does not run. Waits until it has bound or given up. */
    int boundPort();

private:
    static void* listenerThread(void* self);
    void listen();
    bool readToken(std::string& token) const;

    std::string m_host;
    int m_port;
    std::string m_tokenFile;
    std::string m_token;
    Callback m_callback = nullptr;
    void* m_userData = nullptr;
    std::unique_ptr<ZKNListenerThread> m_thread;
    int m_socket = -1;
};

#endif
