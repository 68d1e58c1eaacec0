// The held answer's text: written from the answer, read back checked.
#include "zkn_held_response.h"

#include <stdio.h>

#include <new>

#include "pic_msgs.h"
#include "zkn/zkn_converters.h"

namespace {

// A decimal number of at most nine digits with an optional minus sign,
// the whole field and nothing else.
bool readNumber(const char* text, int length, int* out) {
    int at = 0;
    bool negative = false;
    if (at < length && text[at] == '-') {
        negative = true;
        ++at;
    }
    if (at == length || length - at > 9) return false;
    int value = 0;
    for (; at < length; ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
    }
    *out = negative ? -value : value;
    return true;
}

// Standard base64 and nothing else: the alphabet, whole quads, "=" only as
// the padding of the last one.
bool isBase64(const char* text, int length) {
    if (length % 4 != 0) return false;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (letter) continue;
        if (c != '=' || i < length - 2 || (i == length - 2 && text[length - 1] != '=')) return false;
    }
    return true;
}

}  // namespace

uint32_t ZKNHeldResponse::appendCode(ZKNString& text, int code) {
    char number[16];
    const int n = snprintf(number, sizeof number, "%d", code);
    return text.append(number, n) != 0 ? 0 : DVZIC0012E;
}

uint32_t ZKNHeldResponse::appendCommand(ZKNString& text, int id, const unsigned char* data, int length) {
    char head[16];
    const int n = snprintf(head, sizeof head, ";%d:", id);
    if (text.append(head, n) == 0) return DVZIC0012E;
    if (length <= 0) return 0;
    ZKNBinaryToBase64Converter encoder;
    return static_cast<uint32_t>(encoder.doAppend(text, data, length));
}

uint32_t ZKNHeldResponse::parse(const char* text, int length) {
    m_hasCode = false;
    m_code = 0;
    m_commands.clear();
    if (text == nullptr || length <= 0) return 0;
    if (length > kMaxText) return DVZIC0053E;
    int at = 0;
    while (at < length && text[at] == ' ') ++at;
    if (at == length) return 0;

    std::vector<Command> commands;
    int code = 0;
    bool first = true;
    while (at <= length) {
        int end = at;
        while (end < length && text[end] != ';') ++end;
        const char* field = text + at;
        const int fieldLength = end - at;
        if (first) {
            if (!readNumber(field, fieldLength, &code) || code < 0 || code > 5) return DVZIC0053E;
            first = false;
        } else {
            int colon = -1;
            for (int i = 0; i < fieldLength; ++i) {
                if (field[i] != ':') continue;
                if (colon >= 0) return DVZIC0053E;  // a second ":"
                colon = i;
            }
            int id = 0;
            if (colon < 0 || !readNumber(field, colon, &id) || !isHeld(id)) return DVZIC0053E;
            if (static_cast<int>(commands.size()) >= kMaxCommands) return DVZIC0053E;
            ZKNBinaryString bytes;
            const int dataLength = fieldLength - colon - 1;
            if (dataLength > 0) {
                if (!isBase64(field + colon + 1, dataLength)) return DVZIC0053E;
                ZKNBase64ToBinaryConverter decoder;
                const unsigned long status = decoder.doAppend(bytes, field + colon + 1, dataLength);
                if (status != 0) return static_cast<uint32_t>(status);
            }
            Command command;
            command.id = id;
            command.data.assign(bytes.getData(), bytes.getData() + bytes.getLen());
            commands.push_back(std::move(command));
        }
        if (end == length) break;
        at = end + 1;
    }
    m_hasCode = true;
    m_code = code;
    m_commands = std::move(commands);
    return 0;
}
