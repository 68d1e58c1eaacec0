// Shared state of the message layer: the one-time set-up, the two mutexes
// and the catalog cache's open operation. Private to the serviceability
// library.
#ifndef KV_MSG_INTERNAL_H
#define KV_MSG_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "kv/kv_msg.h"
#include "kv/zkn_svc_support.h"

namespace kv_msg_detail {

// Runs the one-time set-up (mutexes, SVC_NOXPGCAT, UTF-8 code set).
void ensure_initialised();
// True when SVC_NOXPGCAT switched the current-locale catalog look-ups off.
bool catalogs_switched_off();

pthread_mutex_t* message_mutex();
pthread_mutex_t* catalog_mutex();

// Holds a mutex for a scope; a cancelled thread unwinds through the
// destructor and so releases the mutex.
class MutexHold {
public:
    explicit MutexHold(pthread_mutex_t* m) : m_(m) { zknthread_mutex_lock(m_); }
    ~MutexHold() { zknthread_mutex_unlock(m_); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    pthread_mutex_t* m_;
};

// Keeps thread cancellation off for a scope and then restores the caller's state.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, &old_); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int old_ = 0;
};

constexpr const char* not_found_marker = "?NOPE?";

unsigned long technology_of(unsigned long code);
// Message-number mask of a code's catalog (0x3fff for the numbered
// catalogs of technologies 4 and 5, else 0xfff).
unsigned long number_mask(unsigned long code);

// Opens (or finds in the cache) the catalog of code for locale (NULL or the
// current locale's name: the current locale) with the given open flags.
// Caller holds the catalog mutex. NULL with *status set when no catalog.
kv_msg_cat_handle_t open_catalog(unsigned long code, const char* locale, int flags,
                                 unsigned long* status);
// Reads the text of code from an entry; NULL when absent. cs NULL keeps the
// catalog's own code set. Caller holds the catalog mutex. Only entries
// opened through the text services can convert; with need_text_services the
// C library's catalogs count as absent.
const char* read_catalog(kv_msg_cat_handle_t entry, unsigned long code, const nqe_cs_t* cs,
                         bool need_text_services);

// The two families of message printing (printf_local.cpp: the text in the
// local code page formatted by the C library; printf_utf8.cpp: the UTF-8
// text formatted by the two-step engine), behind one set of entry points
// (printf_entry_points.cpp).
int print_local(FILE* stream, bool with_program, unsigned long code, va_list ap);
char* string_local(bool with_program, unsigned long code, va_list ap);
int print_utf8(FILE* stream, bool with_program, unsigned long code, va_list ap);
char* string_utf8(bool with_program, unsigned long code, va_list ap);

}  // namespace kv_msg_detail

#endif
