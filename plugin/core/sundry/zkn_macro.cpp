#include "zkn/zkn_macro.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pic_msgs.h"

const char* const zknUserNameMacro = "%USERNAME%";
const char* const zknErrorCodeMacro = "%ERROR_CODE%";
const char* const zknErrorTextMacro = "%ERROR_TEXT%";
const char* const zknURLMacro = "%URL%";
const char* const zknHostNameMacro = "%HOSTNAME%";
const char* const zknHTTPBaseMacro = "%HTTP_BASE%";
const char* const zknHTTPSBaseMacro = "%HTTPS_BASE%";
const char* const zknRefererMacro = "%REFERER%";
const char* const zknBackURLMacro = "%BACK_URL%";
const char* const zknBackNameMacro = "%BACK_NAME%";
const char* const zknCustomMacro = "%CUSTOM%";
const char* const zknPostURLMacro = "%POST_URL%";
const char* const zknCookiesMacro = "%COOKIES%";
const char* const zknHTTPBodyMacro = "%HTTP_BODY%";
const char* const zknMethodMacro = "%METHOD%";
const char* const zknProtocolMacro = "%PROTOCOL%";
const char* const zknAuthnLevelMacro = "%AUTHNLEVEL%";
const char* const zknOldSessionMacro = "%OLDSESSION%";
const char* const zknOldSessionMacroValue = "1";

namespace {

const char* const* macroNames() {
    static const char* const names[ZKNMacro::zkn_macro_count] = {
        zknUserNameMacro, zknErrorCodeMacro, zknErrorTextMacro, zknURLMacro,     zknHostNameMacro,
        zknHTTPBaseMacro, zknHTTPSBaseMacro, zknRefererMacro,   zknBackURLMacro, zknBackNameMacro,
        zknCustomMacro,   zknPostURLMacro,   zknCookiesMacro,   zknHTTPBodyMacro, zknMethodMacro,
        zknProtocolMacro, zknAuthnLevelMacro, zknOldSessionMacro};
    return names;
}

// Only "%ERROR_TEXT%" has a second spelling.
const char* aliasName(int number) { return number == 2 ? "%ERROR%" : nullptr; }

ZKNMacro::ZKNMacroChunk* newChunk(ZKNMacro::zkn_macro_e kind, const unsigned char* data, int length) {
    auto* chunk = new (std::nothrow) ZKNMacro::ZKNMacroChunk;
    if (chunk != nullptr) {
        chunk->kind = kind;
        chunk->bytes.set(data, length);
    }
    return chunk;
}

const void* findBytes(const unsigned char* data, int length, const char* sought, int soughtLength) {
    return memmem(data, static_cast<size_t>(length), sought, static_cast<size_t>(soughtLength));
}

}  // namespace

const int ZKNMacroFile::m_supportedMacros = 0x3fff | ZKNMacro::zkn_macro_old_session;
const int ZKNMacroURL::m_supportedMacros = ZKNMacro::zkn_macro_username | ZKNMacro::zkn_macro_error_code |
                                           ZKNMacro::zkn_macro_url | ZKNMacro::zkn_macro_hostname |
                                           ZKNMacro::zkn_macro_referer | ZKNMacro::zkn_macro_back_url |
                                           ZKNMacro::zkn_macro_method | ZKNMacro::zkn_macro_protocol |
                                           ZKNMacro::zkn_macro_authn_level | ZKNMacro::zkn_macro_old_session;

ZKNMacro::ZKNMacro() : m_pieces(nullptr, true) {}

ZKNMacro::~ZKNMacro() { ZKNMacro::shutdown(); }

unsigned long ZKNMacro::shutdown() {
    m_pieces.clear();
    if (m_text.getData() != nullptr) free(const_cast<unsigned char*>(m_text.getData()));
    m_text.set(static_cast<const unsigned char*>(nullptr), 0);
    return 0;
}

unsigned long ZKNMacro::initialize(ZKNBuffer* text, int macros) {
    if (m_text.getLen() > 0) return DVZIC0015E;
    if (m_text.getData() != nullptr) free(const_cast<unsigned char*>(m_text.getData()));
    m_text.set(text->getData(), text->getLen());
    ZKNMacroChunk* whole = newChunk(zkn_macro_literal, m_text.getData(), m_text.getLen());
    if (whole == nullptr || !m_pieces.append(whole)) {
        delete whole;
        return DVZIC0012E;
    }
    for (int number = 0; number < zkn_macro_count; ++number) {
        if ((macros & (1 << number)) == 0) continue;
        unsigned long status = processMacro(number);
        if (status != 0) {
            shutdown();
            return status;
        }
    }
    return 0;
}

unsigned long ZKNMacro::processMacro(int number) {
    if (number < 0 || number >= zkn_macro_count) return DVZIC0002E;
    const zkn_macro_e kind = static_cast<zkn_macro_e>(1 << number);
    const char* spellings[2] = {macroNames()[number], aliasName(number)};
    for (const char* sought : spellings) {
        if (sought == nullptr) continue;
        const int soughtLength = static_cast<int>(strlen(sought));
        // The list is rebuilt in order: literal pieces are cut at every
        // occurrence, markers and unmatched pieces move over as they are.
        ZKNList<ZKNMacroChunk> rebuilt(nullptr, true);
        bool failed = false;
        for (auto it = m_pieces.begin(); it.valid() && !failed; it.next()) {
            ZKNMacroChunk* piece = it.element();
            const unsigned char* data = piece->bytes.getData();
            int length = piece->bytes.getLen();
            if (piece->kind != zkn_macro_literal || length < soughtLength) {
                ZKNMacroChunk* copy = newChunk(piece->kind, data, length);
                failed = copy == nullptr || !rebuilt.append(copy);
                continue;
            }
            for (;;) {
                const void* hit = findBytes(data, length, sought, soughtLength);
                if (hit == nullptr) {
                    ZKNMacroChunk* rest = newChunk(zkn_macro_literal, data, length);
                    failed = rest == nullptr || !rebuilt.append(rest);
                    break;
                }
                const int before = static_cast<int>(static_cast<const unsigned char*>(hit) - data);
                // Bytes before the macro stay a literal piece; with none the
                // piece itself becomes the marker (no empty piece before it).
                // What follows the last occurrence stays, even when empty.
                if (before > 0) {
                    ZKNMacroChunk* lead = newChunk(zkn_macro_literal, data, before);
                    if (lead == nullptr || !rebuilt.append(lead)) {
                        failed = true;
                        break;
                    }
                }
                ZKNMacroChunk* marker = newChunk(kind, nullptr, 0);
                if (marker == nullptr || !rebuilt.append(marker)) {
                    failed = true;
                    break;
                }
                data += before + soughtLength;
                length -= before + soughtLength;
            }
        }
        if (failed) return DVZIC0012E;
        m_pieces.clear();
        while (!rebuilt.isEmpty()) {
            ZKNMacroChunk* piece = rebuilt.getHead()->element;
            // Hand the element over without deleting it.
            rebuilt.getHead()->element = nullptr;
            rebuilt.remove(rebuilt.getHead());
            if (!m_pieces.append(piece)) {
                delete piece;
                return DVZIC0012E;
            }
        }
    }
    return 0;
}

unsigned long ZKNMacroFile::initialize(const char* path, int macros) {
    if (pieces().getCount() > 0) return DVZIC0015E;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return DVZIC0004E;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return DVZIC0004E;
    }
    auto* bytes = static_cast<unsigned char*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (bytes == nullptr) {
        fclose(file);
        return DVZIC0012E;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(size)) {
        size_t n = fread(bytes + got, 1, static_cast<size_t>(size) - got, file);
        if (n == 0) break;
        got += n;
    }
    fclose(file);
    ZKNBuffer text(bytes, static_cast<int>(got));
    unsigned long status = ZKNMacro::initialize(&text, macros & m_supportedMacros);
    if (status == DVZIC0015E) free(bytes);
    return status;
}

unsigned long ZKNMacroURL::initialize(const ZKNNCPStringRef& url, int macros) {
    if (pieces().getCount() > 0) return DVZIC0015E;
    const int length = url.getLen();
    auto* bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
    if (bytes == nullptr) return DVZIC0012E;
    memcpy(bytes, url.getData(), static_cast<size_t>(length));
    bytes[length] = 0;
    ZKNBuffer text(bytes, length + 1);
    unsigned long status = ZKNMacro::initialize(&text, macros & m_supportedMacros);
    if (status == DVZIC0015E) free(bytes);
    return status;
}

ZKNMacroIterator::ZKNMacroIterator(const ZKNMacro& macro)
    : m_list(macro.m_pieces), m_current(macro.m_pieces.getHead()), m_position(0) {}

bool ZKNMacroIterator::next(ZKNMacro::zkn_macro_e* kind, ZKNBuffer* bytes) {
    if (m_current == nullptr) return false;
    *kind = m_current->element->kind;
    bytes->set(m_current->element->bytes);
    m_current = m_current->next;
    ++m_position;
    return true;
}
