// Writes the web-transaction answer into the worker buffer.
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"

#include <string.h>
#include <strings.h>


#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_uri_encode.h"

namespace {


// Builds the web-transaction answer as a header of response code and command count, followed by
// the commands, each an id and its data. Setting the code or adding a command also writes a trace
// line if the level allows, and describe decides what that line may show. Commands go straight
// into the writer's memory while code and count stay in members until marshal copies them into the
// reserved header. A null m_header marks an answer that was dropped for lack of room.
const char* const kHidden = "<data not displayed for security reasons>";

// Compares whole names without regard to case. The length is checked first, so "Cookie2" doesn't
// pass for "Cookie" and the name needs no terminating null.
bool secret_header(const ZKNStringRef& name) {
    // A redirect's Location may carry a single-sign-on token.
    static const char* const names[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "Location"};
    for (const char* n : names) {
        size_t len = strlen(n);
        if (static_cast<size_t>(name.getLen()) == len && strncasecmp(name.getData(), n, len) == 0) return true;
    }
    return false;
}

bool contains_ci(const char* text, int length, const char* needle) {
    int n = static_cast<int>(strlen(needle));
    // The bound keeps each comparison within length: for a 6-letter needle in 10 bytes, i runs
    // from 0 to 4. A text shorter than the needle is never looked at.
    for (int i = 0; i + n <= length; ++i)
        if (strncasecmp(text + i, needle, static_cast<size_t>(n)) == 0) return true;
    return false;
}

/* The text a command's data shows in a trace line. Bodies, queries,
 * session ids and the values of credential, cookie and Location headers
 * stay out of it. */
void describe(int cmd, const unsigned char* data, int length, const ZKNProxyIFMsgData* value, ZKNString& out) {
    out.clear();
    // addCmd passes value and addRawCmd passes data; the other one is null. With both null the
    // command has nothing to show.
    if (data == nullptr && value == nullptr) {
        out.append("<no data>", 9);
        return;
    }
    // A query or a page may carry a token or a filled-in login form.
    if (cmd == zkn_req_set_body || cmd == zkn_rsp_capture_rsp || cmd == zkn_req_set_query ||
        cmd == zkn_rsp_set_body) {
        out.append(kHidden, static_cast<int>(strlen(kHidden)));
        return;
    }
    bool header = cmd == zkn_req_add_header || cmd == zkn_req_set_header || cmd == zkn_rsp_add_header ||
                  cmd == zkn_rsp_set_header;
    ZKNProxyIFMsgNameValue nv;
    if (header) {
        // A value is taken to be a name-value pair because the command is a header command, so
        // callers of addCmd must pass that type with these four ids. Raw bytes have to be decoded
        // first.
        bool decoded = value != nullptr ? true : nv.unmarshal(data, length) >= 0;
        const ZKNProxyIFMsgNameValue* pair =
            value != nullptr ? static_cast<const ZKNProxyIFMsgNameValue*>(value) : &nv;
        // Without a name there is no telling whether the header is a secret one, so the text is
        // hidden.
        if (!decoded) {
            out.append(kHidden, static_cast<int>(strlen(kHidden)));
            return;
        }
        if (secret_header(pair->getName())) {
            out.append("Name: ", 6);
            // The name is still shown, encoded, so that the trace tells which header was set.
            zkn_uri_encode(&out, pair->getName().getData(), pair->getName().getLen());
            out.append(" - Value: ", 10);
            out.append(kHidden, static_cast<int>(strlen(kHidden)));
            return;
        }
        if (value == nullptr) {
            pair->createString(out);
            return;
        }
    }
    if (value != nullptr) {
        value->createString(out);
        return;
    }
    // Raw bytes of another command: a saved response command may carry a
    // Set-Cookie or credential line in any form.
    const char* text = reinterpret_cast<const char*>(data);
    // The search covers the whole text, as the bytes have no known structure here. It may hide
    // harmless text that merely mentions a cookie.
    if (contains_ci(text, length, "cookie") || contains_ci(text, length, "authorization")) {
        out.append(kHidden, static_cast<int>(strlen(kHidden)));
        return;
    }
    zkn_uri_encode_ascii(&out, text, length);
}

}  // namespace

ZKNTrace* ZKNWebTransAnswerMarshaller::trace() {
    // Asked for several times in every answer: once made, finding it again
    // is one load (a once-flag would set thread-local state each time).
    static ZKNTrace* const made = [] {
        ZKNTrace* trace = nullptr;
        ZKNTraceRegistry::initialize();
        if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) {
            // Written where the interface's own trace goes.
            ZKNTrace* proxyIf = registry->get("kvsarnik.proxy-if");
            // add gets a null log if the interface's trace isn't there.
            trace = registry->add("kvsarnik.proxy-cmd", 0, proxyIf != nullptr ? proxyIf->getLog() : nullptr);
        }
        return trace;
    }();
    ZKN_ASSERT(made);
    return made;
}

ZKNWebTransAnswerMarshaller::ZKNWebTransAnswerMarshaller(ZKNSharedMemAllocator* writer) : m_writer(writer) {
    reset();
    ZKNTrace* t = trace();
    if (t->passes(5)) t->ftrace(5, __FILE__, __LINE__, "=============== New Request ==========================");
}

// Starts the answer over. The writer is emptied before the header is reserved, which puts the 8
// bytes ahead of the commands. The response code keeps its value.
void ZKNWebTransAnswerMarshaller::reset() {
    m_writer->reset();
    m_numCmds.set(0);
    unsigned char* mem = nullptr;
    m_writer->allocate(8, &mem);
    ZKN_ASSERT(mem);
    m_header = mem;
}

// Only remembers the code; it reaches the buffer in marshal, so it can be set before, between or
// after the commands.
void ZKNWebTransAnswerMarshaller::setRspCode(zkn_proxy_rsp_code_e code) {
    m_rspCode.set(code);
    ZKNTrace* t = trace();
    if (t->passes(4)) {
        ZKNStringRef name;
        getRspCodeName(code, &name);
        t->ftrace(4, __FILE__, __LINE__, "response code: %.*s", name.getLen(), name.getData());
    }
}

unsigned long ZKNWebTransAnswerMarshaller::addCmd(zkn_proxy_rsp_cmds_e cmd, const ZKNProxyIFMsgData* data) {
    ZKNTrace* t = trace();
    // The text is built only when the level lets it through, as describe and the name lookup cost
    // work for each command. This comes before the allocation, so a command that finds no room is
    // traced too.
    if (t->passes(5)) {
        ZKNStringRef name;
        getCmdName(cmd, &name);
        ZKNString text;
        describe(cmd, nullptr, 0, data, text);
        t->ftrace(5, __FILE__, __LINE__, "cmd(%.*s): %.*s", name.getLen(), name.getData(), text.getLen(),
                  text.getData());
    }
    // A first pass with a null buffer gives the size. A command without data is just its 4-byte
    // id.
    int size = data != nullptr ? data->marshal(nullptr, 0) : 0;
    unsigned char* mem = nullptr;
    if (unsigned long st = m_writer->allocate(4 + size, &mem)) {
        m_writer->reset();
        // The reset took back the header's memory along with the commands; null makes marshal
        // report the loss instead of writing there.
        m_header = nullptr;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0544E);
        return st;
    }
    int32_t id = cmd;
    memcpy(mem, &id, 4);
    if (data != nullptr) data->marshal(mem + 4, size);
    m_numCmds.increment();
    return 0;
}

// Takes data that is already in its marshalled form and copies it unchanged behind the id, which
// gives the same layout as addCmd.
unsigned long ZKNWebTransAnswerMarshaller::addRawCmd(zkn_proxy_rsp_cmds_e cmd, const ZKNBuffer* data) {
    ZKNTrace* t = trace();
    if (t->passes(5)) {
        ZKNStringRef name;
        getCmdName(cmd, &name);
        ZKNString text;
        describe(cmd, data != nullptr ? data->getData() : nullptr, data != nullptr ? data->getLen() : 0, nullptr,
                 text);
        t->ftrace(5, __FILE__, __LINE__, "raw cmd(%.*s): %.*s", name.getLen(), name.getData(), text.getLen(),
                  text.getData());
    }
    int size = data != nullptr ? data->getLen() : 0;
    unsigned char* mem = nullptr;
    if (unsigned long st = m_writer->allocate(4 + size, &mem)) return st;
    int32_t id = cmd;
    memcpy(mem, &id, 4);
    // Skipped when there is nothing to copy, which also keeps a null data from being used.
    if (size > 0) memcpy(mem + 4, data->getData(), static_cast<size_t>(size));
    m_numCmds.increment();
    return 0;
}

unsigned long ZKNWebTransAnswerMarshaller::marshal(ZKNSharedMemAllocator& writer) {
    ZKN_ASSERT(m_writer == &writer);
    if (m_header == nullptr) return DVZIC0544E;
    // Code first, then count: after three commands, bytes 4 to 7 hold 3.
    int32_t header[2] = {m_rspCode.get(), m_numCmds.get()};
    memcpy(m_header, header, 8);
    return 0;
}

ZKNCodecAllocator& ZKNWebTransAnswerMarshaller::classAllocator() {
    static ZKNCodecAllocator allocator(0x35f02f8au, sizeof(ZKNWebTransAnswerMarshaller));
    return allocator;
}
