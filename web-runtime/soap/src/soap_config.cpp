/*
 * Fetches the values of one key through the caller's function table and copies them into a vector.
 */
#include "soap_config.h"

namespace dvwsoap_config {

bool load(const dvw_soap_config_interface_t* config, const char* stanza, const char* qualifier, const char* key,
          bool optional, std::vector<std::string>* values) {
    values->clear();
    if (config == nullptr || config->functions == nullptr || config->functions->load_entry == nullptr) return false;
    char** found = nullptr;
    const bool ok = config->functions->load_entry(config->context, stanza, qualifier, key, &found, optional ? 1 : 0);
    for (char** v = found; ok && v != nullptr && *v != nullptr; ++v) values->emplace_back(*v);
    // Released also when load_entry reported failure but had set found; its values are not copied
    // then.
    if (found != nullptr && config->functions->release_entry_data != nullptr) config->functions->release_entry_data(found);
    return ok && !values->empty();
}

}  // namespace dvwsoap_config
