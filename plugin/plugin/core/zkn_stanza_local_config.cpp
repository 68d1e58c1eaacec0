#include "zkn/core/zkn_stanza_local_config.h"

#include <new>

#include "pic_msgs.h"
#include "zkn/zkn_stanza_file.h"

namespace {

class StanzaFile : public ZKNLocalConfigFile {
public:
    explicit StanzaFile(zknStanzaFile* file) : m_file(file) {}
    ~StanzaFile() override { zknStzFileClose(m_file); }
    StanzaFile(const StanzaFile&) = delete;
    StanzaFile& operator=(const StanzaFile&) = delete;

    bool hasStanza(const char* stanza) override { return zknStzMoveStanza(m_file, stanza) == 1; }
    void forEachEntry(const char* stanza,
                      const std::function<void(const char* key, const char* value)>& visit) override {
        if (zknStzMoveStanza(m_file, stanza) != 1) return;
        for (int more = zknStzMoveFirstEntry(m_file); more == 1 && m_file->key != nullptr;
             more = zknStzMoveNextEntry(m_file))
            visit(m_file->key, m_file->value);
    }
    bool getValue(const char* stanza, const char* key, const char** value) override {
        if (zknStzMoveEntry(m_file, stanza, key) != 1) return false;
        *value = m_file->value != nullptr ? m_file->value : "";
        return true;
    }
    unsigned long status() override { return m_file->status; }

private:
    zknStanzaFile* m_file;
};

}  // namespace

unsigned long ZKNStanzaLocalConfig::open(const char* path, std::unique_ptr<ZKNLocalConfigFile>* file) {
    uint32_t status = 0;
    zknStanzaFile* handle = zknStzFileOpen(path, ZKN_STZ_READ_ONLY, &status);
    if (handle == nullptr) return status != 0 ? status : DVZIC0004E;
    file->reset(new (std::nothrow) StanzaFile(handle));
    if (*file == nullptr) {
        zknStzFileClose(handle);
        return DVZIC0012E;
    }
    return 0;
}
