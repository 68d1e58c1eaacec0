// The credential-mapping front over the three mapping libraries it meets:
// none installed, libplox-stub, and a site's library that renames a user.
// The process runs in an ISO-8859-1 locale, so that the texts really change
// code page on their way to the mapping library and back. The front loads
// its mapping library once per process, from the installation's lib
// directory: each test loads its own copy of the front below an
// installation root of its own, so that it meets the library it installed
// (the loader would hand an earlier test's library back for the same path).
#include <dlfcn.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/authn_store.h"
#include "kvtest/msg_capture.h"
#include "plox/plox.h"

namespace {

// Before the message start-up fixes the process's code page, which comes
// from the environment's locale.
const bool kLatin1 = [] {
    setenv("LC_ALL", "de_DE.iso88591", 1);
    return std::setlocale(LC_ALL, "") != nullptr;
}();

using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

cdsso_attrlist* make(const Attributes& attributes) {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    for (const auto& [name, values] : attributes) {
        cdsso_user_attr* a = plox_create_usr_attr(name.c_str());
        for (const auto& v : values) plox_add_value_to_attr(v.c_str(), a);
        plox_add_attr_to_list(a, list);
    }
    return list;
}

Attributes read(const cdsso_attrlist* list) {
    Attributes out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i) {
        std::vector<std::string> values;
        for (int32_t v = 0; v < list->items[i]->count; ++v) values.emplace_back(list->items[i]->values[v]);
        out.emplace_back(list->items[i]->name, values);
    }
    return out;
}

class PloxFront : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kLatin1) << "the test needs the de_DE.iso88591 locale";
        capture_ = &kvtest::MessageCapture::get();
        const char* root = std::getenv("KV_INSTALL_ROOT");
        savedRoot_ = root != nullptr ? root : "";
        char made[] = "/tmp/kv_plox_root.XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        root_ = made;
        setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        lib_ = root_ + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib_);
    }
    void TearDown() override {
        setenv("KV_INSTALL_ROOT", savedRoot_.c_str(), 1);
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    void install(const char* mapping) {
        std::filesystem::copy_file(mapping, lib_ + "/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // A fresh front: its own copy of the library, so it loads again.
    void loadFront() {
        const std::string copy = kvtest::moduleCopy(KV_PLOX_FRONT, lib_);
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        map_ = reinterpret_cast<decltype(map_)>(dlsym(handle_, "plox_map_usr"));
        attrs_ = reinterpret_cast<decltype(attrs_)>(dlsym(handle_, "plox_get_usr_attributes"));
        ASSERT_NE(map_, nullptr);
        ASSERT_NE(attrs_, nullptr);
    }
    int map(const char* name, const char* domain, cdsso_attrlist* attributes, cdsso_user_info* out) {
        cdsso_user_info in{const_cast<char*>(name), const_cast<char*>(domain), attributes};
        const int status = map_(&in, out);
        plox_destroy_usr_attr_list(attributes);
        return status;
    }
    static void release(cdsso_user_info* info) {
        std::free(info->name);
        std::free(info->domain);
        plox_destroy_usr_attr_list(info->attributes);
        *info = {};
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string savedRoot_;
    std::string root_;
    std::string lib_;
    void* handle_ = nullptr;
    int (*map_)(const cdsso_user_info*, cdsso_user_info*) = nullptr;
    int (*attrs_)(const char*, cdsso_attrlist**) = nullptr;
};

TEST_F(PloxFront, WithoutAMappingLibraryEveryCallFailsAfterOneMessage) {
    loadFront();
    for (int round = 0; round < 3; ++round) {
        cdsso_user_info out{};
        EXPECT_EQ(map("alice", nullptr, nullptr, &out), 1);
        EXPECT_EQ(out.name, nullptr);
        cdsso_attrlist* extra = reinterpret_cast<cdsso_attrlist*>(1);
        EXPECT_EQ(attrs_("alice", &extra), 1);
        EXPECT_EQ(extra, nullptr);
    }
    int opened = 0;
    for (unsigned long code : capture_->codes()) opened += code == 0x38cf0825 ? 1 : 0;
    EXPECT_EQ(opened, 1);
    EXPECT_NE(capture_->textOf(0x38cf0825).find(lib_ + "/libplox-lcp.so"), std::string::npos);
}

TEST_F(PloxFront, TheStubGivesTheUserAndAttributesBackUnchanged) {
    install(KV_PLOX_STUB);
    loadFront();
    cdsso_user_info out{};
    // UTF-8 on this side: "jörg", "Köln".
    ASSERT_EQ(map("j\xc3\xb6rg", "example", make({{"office", {"K\xc3\xb6ln", "Bonn"}}, {"x", {}}}), &out), 0);
    EXPECT_STREQ(out.name, "j\xc3\xb6rg");
    EXPECT_EQ(out.domain, nullptr);
    EXPECT_EQ(read(out.attributes), (Attributes{{"office", {"K\xc3\xb6ln", "Bonn"}}, {"x", {}}}));
    release(&out);
    cdsso_attrlist* extra = nullptr;
    EXPECT_EQ(attrs_("j\xc3\xb6rg", &extra), 0);
    EXPECT_EQ(extra, nullptr);
    EXPECT_TRUE(capture_->codes().empty());
}

TEST_F(PloxFront, ASiteLibraryMapsInTheLocalCodePage) {
    install(KV_PLOX_TEST_MAPPING);
    loadFront();
    cdsso_user_info out{};
    ASSERT_EQ(map("j\xc3\xb6rg", "example", make({{"dept", {"\xc3\xa9t\xc3\xa9"}}}), &out), 0);
    EXPECT_STREQ(out.name, "j\xc3\xbcrgen");
    EXPECT_STREQ(out.domain, "example");
    EXPECT_EQ(read(out.attributes),
              (Attributes{{"dept", {"\xc3\xa9t\xc3\xa9"}}, {"mapped-by", {"pl\xc3\xb6x"}}}));
    release(&out);

    // A list of no attributes reaches the library as no list at all.
    ASSERT_EQ(map("bob", nullptr, make({}), &out), 0);
    EXPECT_EQ(read(out.attributes), (Attributes{{"arrived-empty", {"yes"}}}));
    release(&out);

    cdsso_attrlist* extra = nullptr;
    ASSERT_EQ(attrs_("j\xc3\xb6rg", &extra), 0);
    EXPECT_EQ(read(extra), (Attributes{{"office", {"K\xc3\xb6ln"}}}));
    plox_destroy_usr_attr_list(extra);
}

TEST_F(PloxFront, TheLibrarysFailureIsReturnedWithNothingOut) {
    install(KV_PLOX_TEST_MAPPING);
    loadFront();
    cdsso_user_info out{};
    EXPECT_EQ(map("fail", nullptr, make({{"a", {"b"}}}), &out), 7);
    EXPECT_EQ(out.name, nullptr);
    EXPECT_EQ(out.attributes, nullptr);
    cdsso_attrlist* extra = nullptr;
    EXPECT_EQ(attrs_("fail", &extra), 9);
    EXPECT_EQ(extra, nullptr);
}

}  // namespace
