// Failures of the junction file layer.
#include "junctions/migrationException.h"

#include <cstdio>
#include <vector>

migrationException_::migrationException_(std::string format, std::string insert, std::string place)
    : format_(std::move(format)), insert_(std::move(insert)), place_(std::move(place)) {
    // The format is one of this layer's own texts with a single "%s"; the
    // insert is data and is never used as a format.
    std::string filled;
    const size_t at = format_.find("%s");
    if (at == std::string::npos) {
        filled = format_;
    } else {
        filled = format_.substr(0, at) + insert_ + format_.substr(at + 2);
    }
    text_ = place_.empty() ? filled : place_ + ": " + filled;
}
