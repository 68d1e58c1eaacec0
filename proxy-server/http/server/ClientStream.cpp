// Client stream over the request's connector.
#include "http/server/ClientStream.h"

#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "waf/ixe/KXIxeConnection.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr size_t kDefaultBlock = 4096;

// The interim answer a client that sent "Expect: 100-continue" waits for
// before it sends its body: it goes out when the body is first wanted, so
// a request refused before that never has its body sent at all.
unsigned long send_continue(h_s_t* h) {
    h->flags &= ~H_FLAG_EXPECT_CONTINUE;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    size_t sent = 0;
    while (sent < sizeof kContinue - 1) {
        unsigned long count = 0;
        const unsigned long status = h->connector->write(h, kContinue + sent, sizeof kContinue - 1 - sent, &count);
        if (status != 0) return status;
        if (count == 0) return QNFYT1056E;
        sent += count;
    }
    return 0;
}

}  // namespace

unsigned long ClientStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if ((h_->flags & H_FLAG_EXPECT_CONTINUE) != 0) {
        const unsigned long status = send_continue(h_);
        if (status != 0) return status;
    }
    unsigned long count = 0;
    const unsigned long status = h_->connector->read(h_, buffer, length, &count);
    *got = count;
    if (status != 0) return status;
    if (h_->inspection != nullptr) return h_->inspection->addRequestData(buffer, count);
    return 0;
}

unsigned long ClientStream::doRead(char**, size_t* got) {
    *got = 0;
    return QNFWM0429E;
}

unsigned long ClientStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (h_->inspection != nullptr) {
        const unsigned long rejected = h_->inspection->addResponseData(data, length);
        if (rejected != 0) return rejected;
    }
    if (answering_) return writeAnswer(data, length, taken);
    unsigned long count = 0;
    const unsigned long status = h_->connector->write(h_, data, length, &count);
    *taken = count;
    return status;
}

ClientStream::~ClientStream() {
    if (!kept_.empty() && h_->connector != nullptr) h_->connector->setFlags(KX_CONN_FAILED | KX_CONN_RESET);
    kept_.clear();
    leaveWriters();
}

unsigned long ClientStream::writeAnswer(const char* data, size_t length, size_t* taken) {
    KxConnector* c = h_->connector;
    // A flush marker: what is kept goes out now, as the marker's write
    // would have sent it.
    if (length == 0) return sendKept(true);
    for (;;) {
        if (!kept_.empty()) {
            const unsigned long status = sendKept(false);
            if (status != 0) return status;
        }
        if (kept_.empty()) {
            // Offered a block at a time: bytes a transport took in part of
            // are kept whole in one block, where they are offered again.
            while (length > 0) {
                const size_t piece = length < kept_.blockSize() ? length : kept_.blockSize();
                unsigned long sent = 0;
                const unsigned long status = c->writeNow(h_, data, piece, &sent);
                if (status != 0) return status;
                data += sent;
                length -= sent;
                *taken += sent;
                if (sent < piece) break;  // the client takes no more now
            }
            if (length == 0) return 0;
        }
        if (length <= kept_.room()) {
            kept_.append(data, length);
            *taken += length;
            return 0;
        }
        if (kept_.empty()) {
            // More than may be kept, and the client takes nothing now: the
            // same bytes go out as it takes them (a transport that took a
            // part of them is offered them again).
            clientIsSlow();
            unsigned long sent = 0;
            const unsigned long status = c->write(h_, data, length, &sent);
            *taken += sent;
            return status;
        }
        const unsigned long status = sendKept(true);
        if (status != 0) return status;
    }
}

unsigned long ClientStream::sendKept(bool wait) {
    KxConnector* c = h_->connector;
    while (!kept_.empty()) {
        size_t offered = kept_.frontLength();
        unsigned long sent = 0;
        unsigned long status = c->writeNow(h_, kept_.front(), offered, &sent);
        if (status == 0 && sent < offered && wait) {
            // The client makes the request wait: only now does its place go.
            kept_.consume(sent);
            clientIsSlow();
            offered = kept_.frontLength();
            status = c->write(h_, kept_.front(), offered, &sent);
        }
        if (status != 0) {
            kept_.clear();
            return status;
        }
        kept_.consume(sent);
        if (sent < offered) return 0;  // the client takes no more now
    }
    return 0;
}

void ClientStream::clientIsSlow() {
    KxWorkerSeat* seat = h_->worker_seat;
    if (seat == nullptr || seat->pool == nullptr || seat->writing) return;
    seat->pool->writeWithoutPlace(*seat, writer_);
}

void ClientStream::leaveWriters() {
    KxWorkerSeat* seat = h_->worker_seat;
    if (seat != nullptr && seat->pool != nullptr && writer_.connector != nullptr) seat->pool->doneWriting(*seat, writer_);
}

unsigned long ClientStream::flushOutput() {
    return answering_ ? sendKept(false) : 0;
}

unsigned long ClientStream::finishAnswer() {
    const unsigned long status = sendKept(true);
    answering_ = false;
    kept_.clear();
    leaveWriters();
    return status;
}

unsigned long ClientStream::IOCtlOutput(IOCtlActions action, void* argument) {
    if (action != IOCtlAnswerBuffering || argument == nullptr) return OutByteStream::IOCtlOutput(action, argument);
    const bool on = *static_cast<const unsigned char*>(argument) != 0;
    if (!on) return answering_ ? finishAnswer() : 0;
    KxConnector* c = h_->connector;
    if (answering_ || c == nullptr || !c->writesWithoutWaiting()) return 0;
    answering_ = true;
    writer_.connector = c;
    const int64_t block = kxcfg.server_io_buffer_size > 0 ? kxcfg.server_io_buffer_size : kDefaultBlock;
    const int64_t bound = kxcfg.server_max_response_buffer > 0 ? kxcfg.server_max_response_buffer : 0;
    kept_.limit(static_cast<size_t>(bound), static_cast<size_t>(block < bound || bound == 0 ? block : bound));
    return 0;
}
