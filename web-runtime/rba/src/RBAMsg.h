// The risk-based plug-in's messages: the "rba" table of the runtime library
// (registered as the component "qpx"), printed through the message routing
// of the hosting program.
#ifndef RBA_RBAMSG_H
#define RBA_RBAMSG_H

#include <string>

class RBAMsg {
public:
    // The first construction sets up the messages unless the hosting
    // program has registered the table already.
    explicit RBAMsg(const char* programName);
    ~RBAMsg();
    RBAMsg(const RBAMsg&) = delete;
    RBAMsg& operator=(const RBAMsg&) = delete;

    // Logs the message with its inserts, at the severity its identifier
    // names (I notice, W warning, E error).
    void printMsg(unsigned long status, ...);
    // The formatted message text appended to out.
    void getMsg(std::string& out, unsigned long status, ...);
    int initNLSPath() { return 0; }

    static int constructions();
};

#endif
