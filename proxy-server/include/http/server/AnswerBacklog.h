// The bytes of an answer that its client has not taken yet, kept up to a
// bound so that the answer's source (a back end, a file) can be read to
// its end while the client reads slowly. Blocks of one size, taken from the
// thread's stream buffers only when bytes must be kept; a block never
// moves while it holds bytes, so the front stays where a transport that
// took part of it (a TLS record under way) is offered it again.
#ifndef KX_HTTP_SERVER_ANSWERBACKLOG_H
#define KX_HTTP_SERVER_ANSWERBACKLOG_H

#include <cstddef>
#include <vector>

class AnswerBacklog {
public:
    AnswerBacklog() = default;
    ~AnswerBacklog();
    AnswerBacklog(const AnswerBacklog&) = delete;
    AnswerBacklog& operator=(const AnswerBacklog&) = delete;

    // At most `bound` bytes kept, in blocks of `blockSize` (both above 0);
    // set while nothing is kept.
    void limit(size_t bound, size_t blockSize);

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    size_t blockSize() const { return blockSize_; }
    // What may still be kept.
    size_t room() const { return size_ < bound_ ? bound_ - size_ : 0; }
    // Keeps `length` bytes (at most room()) behind those kept.
    void append(const char* data, size_t length);
    // The oldest bytes kept, in one piece: the front block's.
    const char* front() const;
    size_t frontLength() const;
    // The first `length` bytes (at most frontLength()) are gone.
    void consume(size_t length);
    // Everything kept is dropped, the blocks given back.
    void clear();

private:
    struct Block {
        char* data;
        size_t begin;
        size_t end;
    };
    std::vector<Block> blocks_;  // the front one first
    size_t size_ = 0;
    size_t bound_ = 0;
    size_t blockSize_ = 1;
};

#endif
