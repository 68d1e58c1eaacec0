// The request data of one finding handed to the engine's coalescer: who,
// with which agent, on which resource, and what the link decided.
#ifndef WAF_IXE_KXIXEEVENTDATA_H
#define WAF_IXE_KXIXEEVENTDATA_H

#include <string>

#include "waf/ixe/KXIxeConfig.h"

class KXIxeEventData {
public:
    KXIxeEventData(const char* user, const char* agent, const char* resource, KXIxeConfig::actions_e action)
        : user(user != nullptr ? user : ""),
          agent(agent != nullptr ? agent : ""),
          resource(resource != nullptr ? resource : ""),
          action(action) {}

    std::string user;
    std::string agent;
    std::string resource;
    KXIxeConfig::actions_e action;
};

#endif
