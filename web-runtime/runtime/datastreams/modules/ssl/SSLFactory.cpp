#include "dvweb/SSLFactory.h"

#include <unistd.h>

#include "dvweb/SSLConnection.h"
#include "ssl_toolkit_log.h"
#include "webcore/dvwtrace.h"
#include "wyt_msgs.h"

namespace {

bool noting(kv_trace_component_public* t) { return t != nullptr && t->level > 8; }

std::string stashOf(const std::string& keyFile) {
    const size_t dot = keyFile.rfind('.');
    const size_t slash = keyFile.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? keyFile.substr(0, dot) : keyFile) + ".sth";
}

}  // namespace

SSLFactory::SSLFactory(uint16_t port, int32_t backlog, const char* keyFile, const char* password,
                       const char* label)
    : port_(port),
      backlog_(backlog),
      keyFile_(keyFile != nullptr ? keyFile : ""),
      password_(password != nullptr ? password : ""),
      label_(label != nullptr ? label : "") {}

SSLFactory::~SSLFactory() { stopFactory(); }

unsigned long SSLFactory::startFactory() {
    const char* failed = "tlk_environment_open";
    int code = tlk_environment_open(&environment_);
    if (code == TLK_OK) {
        failed = "tlk_attribute_set_enum (TLK_SESSION_TYPE)";
        code = tlk_attribute_set_enum(environment_, TLK_SESSION_TYPE, TLK_SESSION_TYPE_SERVER);
    }
    if (code == TLK_OK) {
        failed = "tlk_attribute_set_buffer (TLK_KEYRING_FILE)";
        code = tlk_attribute_set_buffer(environment_, TLK_KEYRING_FILE, keyFile_.c_str(), 0);
    }
    if (code == TLK_OK) {
        if (!password_.empty()) {
            failed = "tlk_attribute_set_buffer (TLK_KEYRING_PW)";
            code = tlk_attribute_set_buffer(environment_, TLK_KEYRING_PW, password_.c_str(), 0);
        } else {
            failed = "tlk_attribute_set_buffer (TLK_KEYRING_STASH_FILE)";
            code = tlk_attribute_set_buffer(environment_, TLK_KEYRING_STASH_FILE, stashOf(keyFile_).c_str(), 0);
        }
    }
    if (code == TLK_OK && !label_.empty()) {
        failed = "tlk_attribute_set_buffer (TLK_KEYRING_LABEL)";
        code = tlk_attribute_set_buffer(environment_, TLK_KEYRING_LABEL, label_.c_str(), 0);
    }
    if (code == TLK_OK) {
        failed = "tlk_environment_init";
        code = tlk_environment_init(environment_);
    }
    if (code != TLK_OK) {
        if (environment_ != nullptr) tlk_environment_close(&environment_);
        dvwssl::logToolkitFailure(failed, code);
        return QNFYT1217W;
    }
    if (noting(SSLConnection::snoop_))
        dvw_snoop_real_note(SSLConnection::snoop_, -1, "\nThe TLK env. conf.: \nkey database '%s', label '%s'",
                            keyFile_.c_str(), label_.c_str());
    return KVWSocketUtil::listen(port_, &socket_, backlog_);
}

unsigned long SSLFactory::nextStream(DuplexByteStream** stream) {
    *stream = nullptr;
    int fd = -1;
    unsigned long status = KVWSocketUtil::accept(nullptr, socket_, &fd);
    if (status != 0) return status;
    tlk_soc_handle soc = nullptr;
    int code = tlk_secure_soc_open(environment_, &soc);
    if (code != TLK_OK) {
        close(fd);
        dvwssl::logToolkitFailure("tlk_secure_soc_open", code);
        return QNFYT1217W;
    }
    const char* failed = "tlk_attribute_set_numeric_value (TLK_FD)";
    code = tlk_attribute_set_numeric_value(soc, TLK_FD, fd);
    if (code == TLK_OK) {
        failed = "tlk_secure_soc_init";
        code = tlk_secure_soc_init(soc);
    }
    if (code != TLK_OK) {
        dvwssl::logToolkitFailure(failed, code);
        tlk_secure_soc_close(&soc);
        close(fd);
        return QNFYT1217W;
    }
    if (noting(SSLConnection::snoop_)) {
        const char* protocol = nullptr;
        const char* cipher = nullptr;
        int n = 0;
        tlk_attribute_get_buffer(soc, TLK_CONNECT_PROTOCOL, &protocol, &n);
        tlk_attribute_get_buffer(soc, TLK_CONNECT_CIPHER_SPEC, &cipher, &n);
        dvw_snoop_real_note(SSLConnection::snoop_, fd, "Connected with SSL: %s, cipher spec: %s.\n",
                            protocol != nullptr ? protocol : "", cipher != nullptr ? cipher : "");
    }
    *stream = new SSLConnection(soc, fd);
    return 0;
}

unsigned long SSLFactory::stopFactory() {
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    if (socket_ < 0) return 0;
    const unsigned long status = close(socket_) == 0 ? 0 : QNFYT1057E;
    socket_ = -1;
    return status;
}
