// The data of one decision: the application-context records (names mapped
// to their header keys) and the credential's records (names kept), one
// record per value, the values of one attribute next to each other.
#ifndef RBA_NROXDATA_H
#define RBA_NROXDATA_H

#include <string>
#include <vector>

#include "azn.h"

struct Attribute {
    std::string name;
    std::string value;
    std::string unused;
};

class NROXData {
public:
    // Throws HeaderNameMissingException for a context key the
    // configuration has no header for.
    unsigned long loadData(azn_attrlist_h_t credentialList, azn_attrlist_h_t appContext);
    unsigned long createData(azn_attrlist_h_t list, std::vector<Attribute>* records, bool mapNames);

    const std::vector<Attribute>& getHttpInfo() const { return http_; }
    const std::vector<Attribute>& getCredentials() const { return credentials_; }
    std::vector<Attribute>& httpInfo() { return http_; }
    std::vector<Attribute>& credentials() { return credentials_; }

private:
    std::vector<Attribute> http_;
    std::vector<Attribute> credentials_;
};

#endif
