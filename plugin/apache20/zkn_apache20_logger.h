/* The module's log: lines go to the main server's error log. */
#ifndef ZKN_APACHE20_LOGGER_H
#define ZKN_APACHE20_LOGGER_H

#include "httpd.h"
#include "zkn/zkn_log.h"

class ZKNApache20Logger : public ZKNLog {
public:
    ZKNApache20Logger() : ZKNLog(false) {}
    void initialize(server_rec* server) { m_server = server; }
    /* The catalog text of status formatted with the arguments; a status
     * without text logs DVZIC0640E naming it and returns the look-up's
     * status. */
    unsigned long logMessage(ZKNLogSeverity severity, unsigned long status, ...);
    void logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNStringRefT<char>& text) override;
    static int apacheLevel(ZKNLogSeverity severity);

private:
    server_rec* m_server = nullptr;
};

#endif
