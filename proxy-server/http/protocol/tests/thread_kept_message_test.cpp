// The thread's kept requests and responses: one given back is the next one
// taken, and it comes back as a new one would be, holding nothing of its
// last call.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/FileDescInStream.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/thread_kept_message.h"

namespace {

InByteStream* memory(const std::string& bytes) {
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    return new BufferInStream(copy, bytes.size(), true);
}

// Each test runs on a thread of its own, so that it starts with no kept
// request and leaves none to the next test.
template <typename Body>
void onFreshThread(Body body) {
    std::thread worker(body);
    worker.join();
}

}  // namespace

TEST(ThreadKeptRequest, AGivenBackRequestIsTakenAgainEmptied) {
    onFreshThread([] {
        HTTPRequest* first = nullptr;
        {
            const ThreadKeptRequest kept;
            first = kept.get();
            HTTPRequest& request = *kept;
            request.version = "HTTP/1.0";
            request.method = "DELETE";
            ASSERT_EQ(request.url.buildUrl("/private/a?b=c"), 0u);
            request.headers.put(HDR_HOST, "example.test");
            request.headers.put("x-last-caller", "secret");
            request.ranges = 1;
            request.secure = 1;
            request.deliveryUncertain = 1;
            request.connectionDropped = HTTPRequest::DROPPED_POOLED;
            request.backendTimedOut = 1;
            request.staleRetried = 1;
            request.clearMessageBody();
        }
        const ThreadKeptRequest again;
        ASSERT_EQ(again.get(), first);
        const HTTPRequest fresh;
        EXPECT_EQ(again->version.str(), fresh.version.str());
        EXPECT_EQ(again->method.str(), "");
        EXPECT_EQ(again->url.rawUrl(), "");
        EXPECT_EQ(again->headers.get(HDR_HOST), nullptr);
        EXPECT_EQ(again->headers.get("x-last-caller"), nullptr);
        EXPECT_EQ(again->ranges, 0);
        EXPECT_EQ(again->secure, 0);
        EXPECT_EQ(again->deliveryUncertain, 0);
        EXPECT_EQ(again->connectionDropped, HTTPRequest::DROPPED_NONE);
        EXPECT_EQ(again->backendTimedOut, 0);
        EXPECT_EQ(again->staleRetried, 0);
        EXPECT_FALSE(again->body.hasStream());
    });
}

TEST(ThreadKeptRequest, ABodyReadAndThenEmptiedDoesNotLeaveItsReadChunkWithTheKeptRequest) {
    onFreshThread([] {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const std::string bytes = "hello";
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
        {
            const ThreadKeptRequest kept;
            HTTPRequest& request = *kept;
            request.method = "POST";
            request.headers.put(HDR_CONTENT_LENGTH, "5");
            // A descriptor lends no buffer: a zero-copy read of a body of
            // known length goes through the body's own read chunk.
            request.setMessageBody(new FileDescInStream(fds[0]), true);
            char* data = nullptr;
            size_t got = 0;
            ASSERT_EQ(request.body.doRead(&data, &got), 0u);
            ASSERT_EQ(std::string(data, got), "hello");
            ASSERT_TRUE(request.body.holdsReadChunk());
            // As a call ends: the body is emptied, its count back at 0.
            request.clearMessageBody();
        }
        const ThreadKeptRequest again;
        EXPECT_FALSE(again->body.holdsReadChunk());
        EXPECT_EQ(again->headers.get(HDR_CONTENT_LENGTH), nullptr);
    });
}

TEST(ThreadKeptRequest, ARequestWithABodyLeftUnreadIsMadeAgainAndStillKept) {
    onFreshThread([] {
        HTTPRequest* first = nullptr;
        {
            const ThreadKeptRequest kept;
            first = kept.get();
            kept->headers.put(HDR_CONTENT_LENGTH, "3");
            kept->setMessageBody(memory("abc"), true);
        }
        const ThreadKeptRequest again;
        // Made again where it lay: no heap call for the next request.
        EXPECT_EQ(again.get(), first);
        EXPECT_FALSE(again->body.hasStream());
        EXPECT_EQ(again->headers.get(HDR_CONTENT_LENGTH), nullptr);
    });
}

// A thread serving many clients has hundreds of requests in hand at once:
// every one it gives back is kept, not just the first few, so that the
// next as many cost no heap call.
TEST(ThreadKeptRequest, AsManyAsTheThreadHadInHandAtOnceAreTakenAgain) {
    onFreshThread([] {
        constexpr std::size_t kInHand = 300;
        std::set<HTTPRequest*> given;
        {
            std::vector<std::unique_ptr<ThreadKeptRequest>> held;
            for (std::size_t i = 0; i < kInHand; ++i) {
                held.push_back(std::make_unique<ThreadKeptRequest>());
                held.back()->get()->headers.put(HDR_HOST, "example.test");
                given.insert(held.back()->get());
            }
        }
        std::vector<std::unique_ptr<ThreadKeptRequest>> again;
        std::set<HTTPRequest*> taken;
        for (std::size_t i = 0; i < kInHand; ++i) {
            again.push_back(std::make_unique<ThreadKeptRequest>());
            taken.insert(again.back()->get());
            EXPECT_EQ(again.back()->get()->headers.get(HDR_HOST), nullptr);
        }
        EXPECT_EQ(taken, given);
    });
}

TEST(ThreadKeptResponse, AGivenBackResponseIsTakenAgainEmptiedAndItsBodyLetGo) {
    onFreshThread([] {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        HTTPResponse* first = nullptr;
        {
            const ThreadKeptResponse kept;
            first = kept.get();
            HTTPResponse& response = *kept;
            response.version = "HTTP/1.0";
            response.statusCode = 403;
            response.reasonPhrase = "Forbidden";
            response.headers.put(HDR_CONTENT_LENGTH, "10");
            response.headers.put("x-last-caller", "secret");
            response.jctTimer.started = 1;
            // A body left unread: the kept response must not hold its stream.
            response.setMessageBody(new FileDescInStream(fds[0]), true);
        }
        // The stream was closed with the body: its peer reads the end.
        char byte = 0;
        EXPECT_EQ(read(fds[1], &byte, 1), 0);
        close(fds[1]);
        const ThreadKeptResponse again;
        ASSERT_EQ(again.get(), first);
        const HTTPResponse fresh(0);
        EXPECT_EQ(again->version.str(), fresh.version.str());
        EXPECT_EQ(again->statusCode, 0u);
        EXPECT_EQ(again->reasonPhrase.str(), "");
        EXPECT_EQ(again->headers.get(HDR_CONTENT_LENGTH), nullptr);
        EXPECT_EQ(again->headers.get("x-last-caller"), nullptr);
        EXPECT_EQ(again->jctStats, nullptr);
        EXPECT_EQ(again->jctTimer.started, 0);
        EXPECT_FALSE(again->body.hasStream());
    });
}
