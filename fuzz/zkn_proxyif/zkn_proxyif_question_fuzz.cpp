// The daemon's readers: the element chain and every question.
#include <stddef.h>
#include <stdint.h>

#include "zkn/msg/zkn_error_message.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn_proxyif_region.h"

// The first byte, modulo 6, selects either a bare walk over the region's elements or one message
// reader, and the remaining bytes form the region. Readers get a null second argument, and their
// refusals are not failures.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzRegion region(data + 1, size - 1);
    if (!region.ok) return 0;
    switch (data[0] % 6) {
    case 0: {
        while (region.reader.hasMoreElements()) {
            int32_t length;
            unsigned char* element;
            // An error ends the walk, since hasMoreElements might otherwise keep answering true at
            // the same spot.
            if (region.reader.getNextElement(&length, &element) != 0) break;
        }
        break;
    }
    case 1: {
        ZKNWebReqQuestionUnmarshaller q;
        // Fields are fetched only after a successful unmarshal.
        if (q.unmarshal(region.reader, nullptr) == 0) {
            ZKNStringRef s;
            q.getURI(s);
            q.getServer().getName(s);
            q.getSSLSession().getClientCert().getSubjectDN(s);
        }
        break;
    }
    case 2: {
        ZKNConfigQuestion q;
        q.unmarshal(region.reader, nullptr);
        break;
    }
    case 3: {
        ZKNWebRspQuestion q;
        q.unmarshal(region.reader, nullptr);
        break;
    }
    case 4: {
        ZKNURCVersionQuestion q;
        q.unmarshal(region.reader, nullptr);
        break;
    }
    default: {
        ZKNErrorMessage m;
        m.unmarshal(region.reader, nullptr);
    }
    }
    return 0;
}
