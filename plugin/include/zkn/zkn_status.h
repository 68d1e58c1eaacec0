/* The status socket: a UNIX-domain stream socket whose server writes the
 * process's state (4 bytes, host order) to every client and hangs up. */
#ifndef ZKN_STATUS_H
#define ZKN_STATUS_H

#include <stdint.h>

#include <string>

class ZKNStatus {
public:
    enum zkn_status_e : int32_t { zkn_stopped = 0, zkn_starting = 1, zkn_running = 2, zkn_stopping = 3 };

    ZKNStatus() = default;
    ZKNStatus(const ZKNStatus&) = delete;
    ZKNStatus& operator=(const ZKNStatus&) = delete;
    virtual ~ZKNStatus() = default;
    virtual unsigned long shutdown() { return 0; }

    const std::string& getPath() const { return m_path; }

protected:
    std::string m_path;
    int32_t m_status = zkn_stopped;
};

#endif
