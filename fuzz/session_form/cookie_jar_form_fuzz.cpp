// The cookie jar's stored and managed items read from any text, written
// again, and the jar freed by its last reference.
#include <cstddef>
#include <cstdint>
#include <string>

#include "credscache/KXCookieJar.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/KXSessionDataTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KXSessionDataRegistry* registry = [] {
        auto* made = new KXSessionDataRegistry();
        KXCookieJar::registerQLVKeys(made);
        return made;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    KXSessionDataTable table(registry);
    KXCookieJar::Reference ref;
    ref.set(new KXCookieJar(&table));
    for (unsigned key : {KXCookieJar::_qlvStoredCookiesKey, KXCookieJar::_qlvManagedCookiesKey}) {
        KXSessionData* item = table.getItemForKey(key);
        unsigned long status = 0;
        item->deserialize(text.c_str(), &status);
        const char* written = nullptr;
        item->serialize(&written, &status);
        if (written != nullptr) {
            // What a jar writes, a jar reads back.
            const std::string again = written;
            item->deserialize(again.c_str(), &status);
            if (status != 0) __builtin_trap();
        }
        item->serializeDone();
    }
    ref.release();
    return 0;
}
