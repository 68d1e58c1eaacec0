#include "DVSCLIConfigFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DVSCLIDisplay.h"
#include "dvs/dvs_services.h"
#include "kv/kv_safe_path.h"
#include "wsd_msgs.h"

const char* const DVSCLIConfigFile::m_cfgFileName = "kvqlvclicfg.conf";
const char* const DVSCLIConfigFile::m_cfgStanzaName = "config";
const char* const DVSCLIConfigFile::m_qlvStanzaName = "qlv";
const char* const DVSCLIConfigFile::m_appCfgFileEntryName = "aznapi_app_config_file";
const char* const DVSCLIConfigFile::m_locationEntryName = "location";
const char* const DVSCLIConfigFile::m_instancesEntryName = "instances";
const char* const DVSCLIConfigFile::m_timeoutEntryName = "timeout";
const char* const DVSCLIConfigFile::m_poolSizeEntryName = "pool-size";
const char* const DVSCLIConfigFile::m_keyFileEntryName = "ssl-keyfile";
const char* const DVSCLIConfigFile::m_keyFileStashEntryName = "ssl-keyfile-stash";
const char* const DVSCLIConfigFile::m_keyFileLabelEntryName = "ssl-keyfile-label";

namespace {

const char* const kConfigComment =
    "# \n"
    "# This stanza contains various pieces of configuration information.  The \n"
    "# AZN API configuration file name is used when unconfiguring.\n"
    "# ";

const char* const kQlvComment =
    "\n\n"
    "#\n"
    "# This stanza contains the configuration of the session management command\n"
    "# line administration service.\n"
    "#\n"
    "# location: the server hosting the session management server, as\n"
    "#     server:port.\n"
    "#\n"
    "# instances: a comma-separated list of the instances to administer.\n"
    "#\n"
    "# timeout: the number of seconds to wait for a response.\n"
    "#\n"
    "# pool-size: the maximum number of cached handles.\n"
    "#\n"
    "# server-dns: the server distinguished names, from the server's certificate,\n"
    "#     that are accepted; all are accepted when none is configured. One\n"
    "#     entry per name.\n"
    "#\n"
    "# ssl-keyfile: the key database of the client certificate.\n"
    "#\n"
    "# ssl-keyfile-stash: the stash file of the key database's password.\n"
    "#\n"
    "# ssl-keyfile-label: the label of the client certificate in the key\n"
    "#     database.\n"
    "#\n"
    "# ssl-fips-enabled: whether FIPS-certified communication is used; the\n"
    "#     global setting applies when absent.\n"
    "#\n"
    "# ssl-nist-compliance: NIST SP800-131A mode: FIPS processing over-riding\n"
    "#     ssl-fips-enabled, TLS 1.2, the matching signature algorithms and a\n"
    "#     minimum RSA key size of 2048.\n"
    "#";

}  // namespace

DVSCLIConfigFile::DVSCLIConfigFile() {
    const char* etc = dvs_get_path(DVS_ETC_DIR);
    path_.set(etc != nullptr ? etc : "");
    path_.append(m_cfgFileName);
}

bool DVSCLIConfigFile::fileExists() const {
    struct stat st;
    return stat(path_.getData(), &st) == 0;
}

int DVSCLIConfigFile::deleteFile() const { return unlink(path_.getData()); }

unsigned long DVSCLIConfigFile::setAppConfigFileName(const char* name) {
    appConfigFile_.set(name);
    return storeData(kConfig, m_appCfgFileEntryName, name, true);
}

unsigned long DVSCLIConfigFile::getAppConfigFileName(DVSString* out, bool quiet) {
    const unsigned long st = loadData(m_cfgStanzaName, m_appCfgFileEntryName, out, quiet);
    if (st == 0) appConfigFile_.set(*out);
    return st;
}

unsigned long DVSCLIConfigFile::storeData(int stanza, const char* key, const char* value, bool replace) {
    int error = 0;
    if (FILE* touch = kv_safe_fopen(path_.getData(), "ae", &error)) {
        fclose(touch);
    } else {
        DVSCLIDisplay::theDisplay()->display(WMPSD0324E, path_.getData(), strerror(error));
        return WMPSD0318I;
    }
    uint32_t status = 0;
    zknStanzaFile* file = zknStzFileOpen(path_.getData(), ZKN_STZ_READ_WRITE, &status);
    if (file == nullptr) return status;
    dvsStzAddStanzaWithComment(file, stanza == kConfig ? m_cfgStanzaName : m_qlvStanzaName,
                               stanza == kConfig ? kConfigComment : kQlvComment);
    if (file->status == 0) {
        if (replace) {
            zknStzAddEntry(file, key, value);
        } else {
            zknStzMoveFirstEntry(file);
            file->status = 0;
            zknStzInsertEntry(file, key, value);
        }
    }
    status = file->status;
    zknStzFileClose(file);
    return status;
}

unsigned long DVSCLIConfigFile::loadData(const char* stanza, const char* key, DVSString* out, bool quiet) {
    out->set("");
    if (!fileExists()) return WMPSD0312E;
    uint32_t status = 0;
    zknStanzaFile* file = zknStzFileOpen(path_.getData(), ZKN_STZ_READ_ONLY, &status);
    if (file == nullptr) return status;
    if (zknStzMoveStanza(file, stanza)) {
        for (int more = zknStzMoveFirstEntry(file); more && file->status == 0 && file->key != nullptr;
             more = zknStzMoveNextEntry(file)) {
            if (strcmp(file->key, key) != 0) continue;
            if (out->getLen() > 0) out->append(',');
            out->append(file->value != nullptr ? file->value : "");
        }
    }
    zknStzFileClose(file);
    if (out->getLen() == 0) {
        if (!quiet) DVSCLIDisplay::theDisplay()->display(WMPSD0309E, key);
        return WMPSD0310E;
    }
    return 0;
}
