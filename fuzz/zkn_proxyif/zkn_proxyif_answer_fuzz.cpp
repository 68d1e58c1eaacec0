// The plug-in's answer readers, applied to a fake request model, the
// configuration targets and the cache.
#include <stddef.h>
#include <stdint.h>

#include "support/fake_request_model.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn_proxyif_region.h"

// The first byte, modulo 3, picks the reader and the rest becomes its region, so a byte of 4
// selects the configuration answer. Each case builds new targets on the stack, so nothing
// unmarshalled carries over to the next input. Return codes are ignored because refusing an answer
// is a valid outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzRegion region(data + 1, size - 1);
    if (!region.ok) return 0;
    switch (data[0] % 3) {
    case 0: {
        zkntest::FakeTransaction t;
        t.request.setSSL(new zkntest::FakeSSLSession(&t.journal));
        ZKNWebTransAnswerUnmarshaller in;
        in.unmarshal(region.reader, &t);
        break;
    }
    case 1: {
        ZKNPostURITable post(nullptr, 0, true);
        ZKNConfigFlagsTable flags(nullptr, 0, true);
        ZKNPluginVirtualHostList hosts;
        ZKNConfigAnswerTargets targets;
        // The targets hold plain pointers to these locals, which therefore have to be declared
        // outside it and outlive unmarshal.
        targets.postURIs = &post;
        targets.configFlags = &flags;
        targets.vhosts = &hosts;
        ZKNConfigAnswerUnmarshaller in;
        in.unmarshal(region.reader, &targets);
        break;
    }
    default: {
        ZKNUnprotResourceCache cache;
        ZKNURCAnswerContext ctx{&cache, nullptr};
        ZKNURCVersionAnswerUnmarshaller in;
        in.unmarshal(region.reader, &ctx);
    }
    }
    return 0;
}
