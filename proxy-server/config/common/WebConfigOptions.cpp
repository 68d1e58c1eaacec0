#include "webcfg/WebConfigOptions.h"

#include <algorithm>
#include <cstdio>

#include "kv/kv_printf.h"

namespace webcfg {

WebConfigOptions::~WebConfigOptions() { std::fill(value_.begin(), value_.end(), '\0'); }

void WebConfigOptions::setValue(const std::string& value, bool fromCommandLine) {
    std::fill(value_.begin(), value_.end(), '\0');
    value_ = value;
    set_ = 1;
    fromCommandLine_ = fromCommandLine;
}

void WebConfigOptions::printHelp() const {
    std::printf("%s\n", name_.c_str());
    kv_printf_utf8(help_);
    std::printf("\n");
}

WebConfigOptions* OptionTable::add(const std::string& name, int numValues, unsigned long help) {
    if (WebConfigOptions* have = find(name)) return have;
    options_.push_back(std::make_unique<WebConfigOptions>(name, numValues, help));
    return options_.back().get();
}

WebConfigOptions* OptionTable::find(const std::string& name) const {
    for (const auto& o : options_)
        if (o->getCmdOption() == name) return o.get();
    return nullptr;
}

}  // namespace webcfg
