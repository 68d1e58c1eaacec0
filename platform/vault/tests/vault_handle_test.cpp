// azn_get_bexa_handle: the vault of the registry adapter's store, opened on
// first use and then handed out unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "azn.h"
#include "kv/bexa_rescreds.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

namespace {

// Follows the vault handle through its life in a fresh directory: while no adapter is open the
// call fails and leaves the pointer null, and once an empty registry is saved and opened it
// succeeds. The second call has to give the very same pointer, which is also the one in the global
// bexa_registry_handle.
TEST(VaultHandle, TheRegistryAdaptersStoreGivesTheHandle) {
    char tmpl[] = "/tmp/vault_handle_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    bexa_handle_t* handle = nullptr;
    EXPECT_NE(azn_get_bexa_handle(&handle), 0u) << "no registry adapter is open";
    EXPECT_EQ(handle, nullptr);

    kvreg::Registry registry;
    std::string error;
    ASSERT_TRUE(registry.save(dir, error)) << error;
    ASSERT_EQ(kvreg_adapter_open(dir.c_str(), nullptr), OLQ_S_OK);
    ASSERT_EQ(azn_get_bexa_handle(&handle), 0u);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(handle, bexa_registry_handle);
    bexa_handle_t* again = nullptr;
    ASSERT_EQ(azn_get_bexa_handle(&again), 0u);
    EXPECT_EQ(again, handle) << "an open vault is handed out again";

    bexa_registry_close();
    kvreg_adapter_close();
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
