/* Messages of the plug-in/proxy interface and the factories that make an
 * empty message of one type for the receiving side. */
#ifndef ZKN_PROXYIF_MESSAGE_H
#define ZKN_PROXYIF_MESSAGE_H

#include <stdint.h>

#include <new>

class ZKNSharedMemIterator;
class ZKNSharedMemAllocator;
class ZKNProxyIFMsgData;
class ZKNBuffer;

enum zkn_proxyif_msg_type {
    zkn_msg_error = 0,
    zkn_msg_web_req = 1,
    zkn_msg_config_req = 2,
    zkn_msg_web_trans_answer = 3,
    zkn_msg_config_answer = 4,
    zkn_msg_web_rsp = 5,
    zkn_msg_urc_version_req = 6,
    zkn_msg_urc_version_answer = 7
};

class ZKNProxyIFMessage {
public:
    virtual ~ZKNProxyIFMessage() = default;
    virtual void deleteMe() { delete this; }
    virtual unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) = 0;
    virtual unsigned long marshal(ZKNSharedMemAllocator& writer) = 0;
    virtual int getType() const = 0;

    /* The next element; 0x35f02205 when the chain has none left, the
     * reader's status when the chain is broken. */
    static unsigned long nextElement(ZKNSharedMemIterator& reader, int32_t* length, unsigned char** data);
    /* The next element decoded whole into one value (0x35f02205 when it
     * does not hold one). */
    static unsigned long readValue(ZKNSharedMemIterator& reader, ZKNProxyIFMsgData* value);
    /* The next element as a 32-bit tag (command id, entry type) and the
     * bytes behind it. False at the chain's end, or with *status set when
     * the chain is broken or the element holds no tag. */
    static bool nextTagged(ZKNSharedMemIterator* reader, int32_t* tag, ZKNBuffer* data, unsigned long* status);
    /* Decodes data whole into value: 0, or 0x35f02205 when it does not fit. */
    static unsigned long decode(const ZKNBuffer& data, ZKNProxyIFMsgData* value);
    /* One element holding one value. */
    static unsigned long writeValue(ZKNSharedMemAllocator& writer, const ZKNProxyIFMsgData& value);
};

class ZKNProxyIFMsgFactory {
public:
    virtual ~ZKNProxyIFMsgFactory() = default;
    virtual int getType() const = 0;
    virtual unsigned long createMsg(ZKNProxyIFMessage** out) = 0;
};

/* A factory of a message class that needs no construction arguments. */
template <class Message, int Type>
class ZKNProxyIFMsgFactoryT : public ZKNProxyIFMsgFactory {
public:
    int getType() const override { return Type; }
    unsigned long createMsg(ZKNProxyIFMessage** out) override {
        *out = new (std::nothrow) Message();
        return *out != nullptr ? 0 : 0x35f0200cUL;
    }
};

#endif
