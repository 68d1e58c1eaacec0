// A message that someone outside can make the server write again and
// again (a client that leaves in the middle of its answer, a thousand times
// a minute) is written once; the times it comes again are counted, and one
// line an interval at most (QNFYT1066W) says how many came since the
// message or the last such line. So the log and an administrator's
// alerting see every kind of event, and no client can flood them. Once an
// interval has passed with nothing counted, the next one is written in full
// again: it is news.
//
// The owner writes the message itself when occurred() says so (its inserts
// are its own); the count lines come from occurred() and from
// kvw_repeated_notices_report(), which a thread that wakes now and then
// calls, so that a burst that ends is counted in the log too. Any thread.
// When to tell and how many is KvRepeatCount's (the one rule for every
// event told once and then counted); this adds the message routing.
#ifndef WEBCORE_KVW_REPEATED_NOTICE_H
#define WEBCORE_KVW_REPEATED_NOTICE_H

#include <cstdint>

#include "kv/kv_repeat_count.h"

class KvwRepeatedNotice {
  public:
    // `messageId` is written in the count line ("QNFYT1061E"), which goes
    // to the "wyt" sub-component `subcomponent` (webmsg.h) as the message
    // does; the text must outlive the notice. Notices are meant to be
    // static objects: each joins the list kvw_repeated_notices_report()
    // walks.
    KvwRepeatedNotice(const char* messageId, int subcomponent);
    KvwRepeatedNotice(const KvwRepeatedNotice&) = delete;
    KvwRepeatedNotice& operator=(const KvwRepeatedNotice&) = delete;
    ~KvwRepeatedNotice();

    // One more occurrence: true when the caller writes its message now,
    // false when it is only counted.
    bool occurred();
    // Writes the count line when one is due (the interval has passed since
    // the last line and occurrences were counted meanwhile).
    void reportDue();
    // Occurrences since the process started, written or counted.
    uint64_t total() const { return count_.total(); }

    // The shortest time between two lines of one notice, for every notice
    // (default 60 s; a test's server sets a short one).
    static void setIntervalMs(int64_t ms);
    static int64_t intervalMs();
    // Every notice forgets what it wrote and counted, as at the process's
    // start: the next occurrence of each is written in full (a test's
    // fresh start).
    static void forgetAll();

  private:
    friend void kvw_repeated_notices_report();

    const char* messageId_;
    const int subcomponent_;
    KvRepeatCount count_;
    KvwRepeatedNotice* next_ = nullptr;
};

// The count lines due of every notice.
void kvw_repeated_notices_report();

#endif
