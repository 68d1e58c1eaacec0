// The settings a junction may override in a stanza of its own: the stanza
// name followed by ":" and the junction point (for example [junction:/app])
// wins over the server-wide value.
#ifndef JUNCTIONS_JUNCTIONCONFIG_H
#define JUNCTIONS_JUNCTIONCONFIG_H

#include <cstdint>
#include <string>

class JunctionConfig {
  public:
    enum IntItem { HTTP_TIMEOUT = 0, HTTPS_TIMEOUT, MAX_CACHED_PERSISTENT, PERSISTENT_CON_TIMEOUT,
                   MAX_JCT_READ, INT_COUNT };
    enum BoolItem { DYNAMIC_ADDRESSES = 0, LOCAL_RESPONSE_REDIRECT, VALIDATE_BACKEND_DOMAIN_COOKIES,
                    ALLOW_BACKEND_DOMAIN_COOKIES, VHOST_DOMAIN_COOKIES, NEW_STATEFUL_ON_ERROR,
                    URI_GENERIC_SYNTAX, BOOL_COUNT };
    enum StringItem { LOCAL_RESPONSE_REDIRECT_URI = 0, MANAGED_COOKIES, RESET_COOKIES, PING_METHOD,
                      PING_URI, RESPONSE_CODE_RULES, AUTH_CHALLENGE_TYPE, RUVO_COOKIE_NAME,
                      STRING_COUNT };

    // The smallest read buffer a junction may use.
    static constexpr int32_t kMaxJctReadFloor = 65536;

    // Loads every setting for the point from the configuration file.
    unsigned long initialize(const char* point);

    int32_t item(IntItem index) const { return ints_[index]; }
    uint8_t item(BoolItem index) const { return bools_[index]; }
    const char* item(StringItem index) const { return strings_[index].c_str(); }

    // The configuration file the settings are read from; the server manager
    // sets it once at start-up (before jct_setup).
    static void setConfigFile(const char* path);
    static std::string configFile();

  private:
    int32_t ints_[INT_COUNT] = {-1, -1, -1, -1, -1};
    uint8_t bools_[BOOL_COUNT] = {};
    std::string strings_[STRING_COUNT];
};

#endif
