// Modules asking for keys while request threads rebuild sessions: every
// thread sees one key per kind, and objects are made outside the lock.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_trans_data.h"

TEST(KeyManagerThreads, KeysStayOneAPerKindUnderConcurrentUse) {
    ZKNSessionDataKeyManager keys;
    ASSERT_EQ(keys.initialize(nullptr), 0u);
    ZKNSessionTransData::Creator creator;
    ASSERT_EQ(keys.reserveKey(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, 2, &creator), 0u);
    std::vector<std::string> types;
    for (int i = 0; i < 8; ++i) types.push_back("kind" + std::to_string(i));
    constexpr int kThreads = 8;
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(types.size(), -1));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const size_t i = static_cast<size_t>((round + t) % static_cast<int>(types.size()));
                int key = -1;
                if (keys.createKey(ZKNStringRef(types[i].c_str()), ZKNStringRef("m"), &key, nullptr) != 0)
                    ++failures;
                if (seen[t][i] >= 0 && seen[t][i] != key) ++failures;
                seen[t][i] = key;
                ZKNSessionData* object = nullptr;
                int made = -1;
                if (keys.create(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, &object, &made) != 0 ||
                    object == nullptr || made != 2)
                    ++failures;
                if (object != nullptr) object->deleteMe();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(keys.getNextKey(), 3 + static_cast<int>(types.size()));
}
