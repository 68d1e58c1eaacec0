// The commands that act on the servers of an existing junction or on the
// junction as a whole: remove, delete, throttle, offline, online, list and
// show, each also under "virtualhost".
#ifndef KX_ADMIN_COMMANDS_JUNCTION_SERVERCMDS_H
#define KX_ADMIN_COMMANDS_JUNCTION_SERVERCMDS_H

#include "jct_cmd_support.h"

namespace jctcmd {

class RemoveCmd : public JunctionCommand {
public:
    RemoveCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x20) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override;
};

class DeleteCmd : public JunctionCommand {
public:
    DeleteCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x20) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override;
};

// Throttle (1), offline (0) and online (2) share one algorithm.
template <int Operation>
class ServerOpCmd : public JunctionCommand {
public:
    ServerOpCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x20) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override;
};

using OfflineCmd = ServerOpCmd<0>;
using ThrottleCmd = ServerOpCmd<1>;
using OnlineCmd = ServerOpCmd<2>;

// Lists the junctions the administrator may list; no access check of its
// own.
class ListCmd : public KVWCommand {
public:
    ListCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : KVWCommand(std::move(arguments), std::move(options), false, parser) {}
    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override;
};

class ShowCmd : public JunctionCommand {
public:
    ShowCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x8) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override;
};

// The operation word of a server's operational state and of its health
// and query-contents states, as the display writes them.
unsigned long server_state_text(uint32_t state);

// The text display of a definition.
unsigned long display_junction(const tarv_jct_s_t* definition, const char* locale, bool isVirtualHost,
                               expbuf_s_t* buffer);
// The label message, "yes" or "no" by the bit, a newline.
void display_yes_no_flag(unsigned long label, uint32_t bits, uint32_t bit, const char* locale, expbuf_s_t* buffer);

// The stored junction document as "show" hands it out: the server figures
// inserted before the closing tag, the encoded secrets blanked.
std::string show_document(const std::string& file, const tarv_jct_s_t* definition, const char* locale);

}  // namespace jctcmd

#endif
