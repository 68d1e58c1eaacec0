// Sends the input as one datagram to a bound command socket and reads it as
// the listeners do: a number only for exactly 4 bytes, and the listener can
// go on reading after anything else.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tarnel/tarnel_cmd.h"

namespace {

struct Sockets {
    Sockets() {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cmd_datagram_fuzz.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        TarnelCmdSetDirectory(dir.c_str());
        if (TarnelCmdInitEx("listener", 0, &listener) != 0 || TarnelCmdInitEx("sender", 0, &sender) != 0) abort();
    }
    ~Sockets() {
        TarnelCmdFiniEx(&listener);
        TarnelCmdFiniEx(&sender);
        rmdir(dir.c_str());
    }
    std::string dir;
    TarnelCmdContext_t listener{};
    TarnelCmdContext_t sender{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sockets s;
    if (TarnelCmdSendEx(&s.sender, data, size, "listener") != static_cast<int>(size)) return 0;
    uint32_t number = 0;
    TarnelCmdAddr_t from{};
    const int got = TarnelCmdRecvNumber(&s.listener, &number, &from);
    if (got < 0) abort();
    if ((got == 1) != (size == sizeof number)) abort();
    if (got == 1 && std::memcmp(&number, data, sizeof number) != 0) abort();
    if (TarnelCmdCompare(&from, "sender") != 0) abort();
    // The listener reads on: a following command still arrives whole.
    const uint32_t next = 99;
    if (TarnelCmdSendEx(&s.sender, &next, sizeof next, "listener") != 4) abort();
    if (TarnelCmdRecvNumber(&s.listener, &number, &from) != 1 || number != 99) abort();
    return 0;
}
