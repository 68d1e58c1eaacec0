// The held answer's text as the session server hands it back: it reads
// whole or not at all; a text that reads has a code of 0 to 5 and only the
// held response commands; written again it reads back the same.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "zkn_held_response.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZKNHeldResponse held;
    const uint32_t status = held.parse(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (status != 0) {
        check(!held.hasCode() && held.commands().empty());
        return 0;
    }
    if (!held.hasCode()) {
        check(held.commands().empty());
        return 0;
    }
    check(held.code() >= 0 && held.code() <= 5);
    check(held.commands().size() <= static_cast<size_t>(ZKNHeldResponse::kMaxCommands));
    ZKNString text;
    check(ZKNHeldResponse::appendCode(text, held.code()) == 0);
    for (const ZKNHeldResponse::Command& c : held.commands()) {
        check(ZKNHeldResponse::isHeld(c.id));
        check(ZKNHeldResponse::appendCommand(text, c.id, c.data.data(), static_cast<int>(c.data.size())) == 0);
    }
    ZKNHeldResponse again;
    check(again.parse(text.getData(), text.getLen()) == 0);
    check(again.code() == held.code() && again.commands().size() == held.commands().size());
    for (size_t i = 0; i < held.commands().size(); ++i) {
        check(again.commands()[i].id == held.commands()[i].id);
        check(again.commands()[i].data == held.commands()[i].data);
    }
    return 0;
}
