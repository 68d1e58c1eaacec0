/*
 * Carries a request pass over to the later pass that handles its captured response. At the end of
 * the first pass, initialize copies the raw question into local memory and reads the queued
 * commands back out of the answer into a list of records. In the second pass, restore parses the
 * request from that copy and adds the records to the new transaction's answer. It needs an
 * initialize that succeeded before it and refuses to run without a question block.
 */
#include "model/zkn_proxy_response_session_data.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/zkn_http.h"

const ZKNStringRef ZKNProxyResponseSessionData::m_type("response", 8, nullptr, true);
const ZKNStringRef ZKNProxyResponseSessionData::m_instance("rh", 2, nullptr, true);

namespace {
// Calls hash() on both constants during static initialisation and drops the results; the value is
// always 0. It has to stay below their definitions, because statics of one file are initialised in
// order of appearance.
const int primed = (ZKNProxyResponseSessionData::m_type.hash(), ZKNProxyResponseSessionData::m_instance.hash(), 0);
}

// Runs twice for a replayed record, once from restore and once from the destructor; the pointer
// set to null makes the second free do nothing.
void ZKNProxyResponseSessionData::RspCmd::release() {
    free(m_bytes);
    m_bytes = nullptr;
    m_data.set(static_cast<const unsigned char*>(nullptr), 0);
}

// The question block is the process heap's: it lives exactly as long as the
// object, whichever thread ends it.
ZKNProxyResponseSessionData::ZKNProxyResponseSessionData(ZKNAllocator*)
    : ZKNSessionData(m_type, m_instance), m_question(), m_offset(0), m_commands(nullptr, true) {}

ZKNProxyResponseSessionData::~ZKNProxyResponseSessionData() = default;

uint32_t ZKNProxyResponseSessionData::initialize(ZKNProxyTransaction* transaction) {
    if (transaction == nullptr || transaction->request() == nullptr || transaction->writer() == nullptr)
        return DVZIC0016E;
    ZKNProxyRequest* request = transaction->request();
    int size = 0, offset = 0;
    // Without a target this call only reports size and offset, so that the block can be created in
    // the right size before the second call fills it.
    if (int status = request->copyRawRequest(nullptr, &size, &offset)) return static_cast<uint32_t>(status);
    // An offset equal to the size passes and leaves an empty question: 100 of 100 is accepted, 101
    // is not.
    if (size <= 0 || offset < 0 || offset > size) return DVZIC0053E;
    if (unsigned long status = m_question.create(nullptr, 0, size)) return static_cast<uint32_t>(status);
    if (int status = request->copyRawRequest(&m_question, &size, &offset)) return static_cast<uint32_t>(status);
    m_offset = offset;

    // The answer so far, read back with the answer's own reader: its header
    // is written first so that the reader accepts it.
    ZKNWebTransAnswerMarshaller* writer = transaction->writer();
    ZKNSharedMemAllocator* answer = writer->getWriter();
    if (answer == nullptr) return DVZIC0016E;
    if (unsigned long status = writer->marshal(*answer)) return static_cast<uint32_t>(status);
    ZKNSharedMemIterator reader;
    if (unsigned long status = reader.initialize(*answer)) return static_cast<uint32_t>(status);
    ZKNWebTransAnswerIter commands;
    if (unsigned long status = commands.unmarshal(reader, nullptr)) return static_cast<uint32_t>(status);
    while (commands.next()) {
        const int id = commands.getCmdID();
        // Request commands are skipped because they changed the request of the pass that is now
        // ending.
        if (!stored(id)) continue;
        ZKNBuffer raw;
        commands.getRawCmdData(&raw);
        // A command without data is still recorded, with null bytes and length 0, since its id
        // alone has a meaning.
        const int length = raw.getLen() > 0 ? raw.getLen() : 0;
        unsigned char* bytes = nullptr;
        if (length > 0) {
            bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
            if (bytes == nullptr) return DVZIC0012E;
            memcpy(bytes, raw.getData(), static_cast<size_t>(length));
        }
        // Until the record exists the bytes are freed here; from then on the record owns them, and
        // deleting it frees both.
        auto* record = new (std::nothrow) RspCmd(static_cast<zkn_proxy_rsp_cmds_e>(id), bytes, length);
        if (record == nullptr) {
            free(bytes);
            return DVZIC0012E;
        }
        if (!m_commands.append(record)) {
            delete record;
            return DVZIC0012E;
        }
    }
    // The loop ends in the same way after the last command and on a broken one; walkStatus tells
    // the two apart.
    return static_cast<uint32_t>(commands.walkStatus());
}

uint32_t ZKNProxyResponseSessionData::restore(ZKNProxyTransaction* transaction, ZKNSharedMemIterator* reader,
                                              ZKNWebReqQuestionUnmarshaller* question) {
    if (transaction == nullptr || reader == nullptr || question == nullptr || transaction->request() == nullptr ||
        transaction->writer() == nullptr || m_question.base() == nullptr)
        return DVZIC0016E;
    const int32_t size = m_question.size();
    // The reader sees only the part from the stored offset on: size 900 and offset 100 give 800
    // bytes.
    if (unsigned long status = reader->initialize(&m_question, m_offset, size - m_offset))
        return static_cast<uint32_t>(status);
    if (unsigned long status = question->unmarshal(*reader, nullptr)) return static_cast<uint32_t>(status);
    ZKNProxyRequest* request = transaction->request();
    // The old question is joined to this transaction's writer, so later request changes land in
    // the new answer.
    if (int status = request->initialize(*question, transaction->writer())) return static_cast<uint32_t>(status);

    for (auto it = m_commands.begin(); it.valid(); it.next()) {
        RspCmd* record = it.element();
        unsigned long status = transaction->writer()->addRawCmd(record->m_id, &record->m_data);
        if (status != 0) return static_cast<uint32_t>(status);
        // Frees the bytes at once, which relies on addRawCmd being done with them when it returns.
        record->release();
    }
    // Replayed once: a second captured answer gets no commands of this pass.
    m_commands.clear();

    ZKNHTTPMethod method;
    if (unsigned long status = request->getMethod(&method)) return static_cast<uint32_t>(status);
    // The method is the one of the stored request. The flag is set both ways, so any method but
    // HEAD lifts an earlier suppression.
    if (ZKNProxyResponse* response = transaction->response()) response->setSuppressBody(method == ZKN_HTTP_HEAD);
    return 0;
}
