// A junction of a chosen type whose back-end servers answer to given
// aliases, for the URL map under the tests, fuzz targets and benchmarks of
// the HTML stages. It is built as the table builds junctions (with its
// per-junction settings) and stored as a local junction, which the junction
// database accepts without servers.
#ifndef KX_HTTP_FILTERS_TESTS_HTML_ALIAS_JUNCTION_H
#define KX_HTTP_FILTERS_TESTS_HTML_ALIAS_JUNCTION_H

#include <string>
#include <utility>
#include <vector>

#include "junctions/LocalJunction.h"
#include "junctions/tarv_jct.h"

namespace html_test {

class AliasJunction : public LocalJunction {
  public:
    AliasJunction(const char* point, std::vector<std::string> aliases, uint32_t type = JCT_TYPE_TCP,
                  uint32_t flags = 0)
        : LocalJunction(point), aliases_(std::move(aliases)), type_(type) {
        tarv_jct_s_t record{};
        record.jct_point = const_cast<char*>(point);
        record.type = type;
        record.local.local_dir = const_cast<char*>("/");
        record.local.flags = flags;
        built_ = LocalJunction::buildFrom(&record);
        setFlags(flags);
    }
    uint32_t getType() const override { return type_; }
    void doGetAliases(std::vector<std::string>* list) override {
        list->insert(list->end(), aliases_.begin(), aliases_.end());
    }
    unsigned long doConvert(tarv_jct_s_t* record) override {
        const unsigned long st = LocalJunction::doConvert(record);
        record->type = JCT_TYPE_LOCAL;
        return st;
    }
    // The status of building it from its definition.
    unsigned long built() const { return built_; }

  private:
    std::vector<std::string> aliases_;
    uint32_t type_;
    unsigned long built_ = 0;
};

}  // namespace html_test

#endif
