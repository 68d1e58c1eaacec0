// The end of what a thread keeps for its next requests (freed blocks,
// text buffers): a keeping is plain thread-local data, so its thread's exit
// is told to empty it by an object made on the first thing kept. A keeping
// (`Kept`) has `static Kept* mine()`, a `watched` flag and `endOfThread()`,
// which frees what it holds and marks it gone, so that what is given back
// after the exit goes straight to the heap.
#ifndef DVWEB_THREAD_KEEPING_END_H
#define DVWEB_THREAD_KEEPING_END_H

namespace thread_keeping {

template <typename Kept>
struct End {
    ~End() { Kept::mine()->endOfThread(); }
};

// Called with the thread's keeping as it keeps its first thing.
template <typename Kept>
void watchEnd(Kept* k) {
    k->watched = true;
    static thread_local End<Kept> end;
    (void)end;
}

}  // namespace thread_keeping

#endif
