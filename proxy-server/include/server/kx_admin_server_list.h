// The server list of the management domain for the cluster manager, and
// the response record of the administration API's command protocol that
// carries its failure.
#ifndef KX_SERVER_KX_ADMIN_SERVER_LIST_H
#define KX_SERVER_KX_ADMIN_SERVER_LIST_H

#include <string>
#include <vector>

#include "zfc/ZArrayList.h"
#include "zfc/ZObject.h"

struct ytadmin_context;

// The messages of one command and whether it succeeded.
class YTCmdResponse : public ZObject_7_0_0 {
public:
    YTCmdResponse() : messages_(10, true) {}
    YTCmdResponse(const YTCmdResponse& other) = default;
    YTCmdResponse& operator=(const YTCmdResponse&) = default;
    ~YTCmdResponse() override = default;

    ZObject_7_0_0* clone() const override { return new YTCmdResponse(*this); }

    bool success() const { return success_; }
    void setSuccess(bool success) { success_ = success; }
    void addMessage(const std::string& text);
    std::vector<std::string> messages() const;

private:
    ZArrayList_7_0_0 messages_;
    bool success_ = true;
};

// Fills names with the servers of the context's domain; 0, or 0x14c52684
// (logged as a notice) when the administration API reports a failure.
unsigned long kx_admin_server_list(ytadmin_context* context, std::vector<std::string>& names);

#endif
