// The class allocators of the daemon's message codecs: made by the first
// user with the class's memory type, serving every object of the class made
// after that (also through the question factory), and kept when the users
// are gone so that objects still out can be freed.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "zkn/msg/zkn_codec_allocator.h"
#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

TEST(ZKNCodecAllocator, EachCodecClassTakesItsObjectsFromItsOwnAllocatorOnceAUserRegistered) {
    ZKNLocalMem mem;
    ASSERT_EQ(mem.create(nullptr, 0, 1 << 16), 0u);
    ZKNSharedMemAllocator writer;
    writer.initialize(&mem, 0, 1 << 16);
    ZKNWebReqQuestionFactory questions;

    struct Case {
        const char* what;
        ZKNCodecAllocator& allocator;
        uint32_t memoryType;
        std::function<ZKNProxyIFMessage*()> make;
    } cases[] = {
        {"web-request question reader", ZKNWebReqQuestionUnmarshaller::classAllocator(), 0x35f02f89u,
         [&] {
             ZKNProxyIFMessage* m = nullptr;
             return questions.createMsg(&m) == 0 ? m : nullptr;
         }},
        {"web-transaction answer writer", ZKNWebTransAnswerMarshaller::classAllocator(), 0x35f02f8au,
         [&] { return new (std::nothrow) ZKNWebTransAnswerMarshaller(&writer); }},
        {"configuration answer writer", ZKNConfigAnswerMarshaller::classAllocator(), 0x35f02f8bu,
         [&] { return new ZKNConfigAnswerMarshaller(&writer); }},
        {"cache-version answer writer", ZKNURCVersionAnswerMarshaller::classAllocator(), 0x35f02fa8u,
         [&] { return new (std::nothrow) ZKNURCVersionAnswerMarshaller(&writer); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a user the objects come from the C heap.
        ASSERT_EQ(c.allocator.allocator(), nullptr);
        ZKNProxyIFMessage* early = c.make();
        ASSERT_NE(early, nullptr);
        EXPECT_EQ(ZKNCodecAllocator::ownerOf(early), nullptr);

        ASSERT_EQ(c.allocator.addUser(), 0u);
        ZKNCachingAllocator* made = c.allocator.allocator();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(zkn_allocator_memory_type(made->pool()), c.memoryType);
        ASSERT_EQ(c.allocator.addUser(), 0u);
        EXPECT_EQ(c.allocator.allocator(), made) << "one allocator per class";
        EXPECT_EQ(c.allocator.users(), 2);

        ZKNProxyIFMessage* pooled = c.make();
        ASSERT_NE(pooled, nullptr);
        EXPECT_EQ(ZKNCodecAllocator::ownerOf(pooled), static_cast<ZKNAllocator*>(made));
        EXPECT_LT(zkn_allocator_free_count(made->pool()), zkn_allocator_total(made->pool()));
        // The users go; the allocator stays for the object still out, and
        // the heap object made before goes back to the heap.
        c.allocator.removeUser();
        c.allocator.removeUser();
        EXPECT_EQ(c.allocator.users(), 0);
        EXPECT_EQ(c.allocator.allocator(), made);
        pooled->deleteMe();
        early->deleteMe();
        EXPECT_EQ(zkn_allocator_free_count(made->pool()), zkn_allocator_total(made->pool()));
    }
}

}  // namespace
