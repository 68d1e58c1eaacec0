// Arbitrary configuration databases imported into a scratch configuration
// whose selection takes every entry and one file item: nothing may read or
// write past a bound (a chunk that decodes to more than its block is
// refused), and the configuration file stays a stanza file the reader
// takes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "../../proxy-server/admin/commands/cfgdb/ConfigDBCmd.h"
#include "fuzz_scratch_file.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "kv/kv_stanza.h"
#include "ytadmin.h"

namespace {

const char* kConfig =
    "[meta-info]\nversion = 7.0.0\n[cfg-db-cmd:entries]\n* = include\n[cfg-db-cmd:files]\nfile = item.bin\n"
    "[server]\nx = 1\n";

struct Setup {
    FuzzScratchFile database{"cfgdb_import_fuzz"};
    FuzzScratchFile config{"cfgdb_import_fuzz_config"};
    std::string configPath;
    std::string directory;
    std::string dbDirectory;
    Setup() {
        // No message set-up: the catalogs' environment it keeps for the
        // process reads as a leak.
        DVWNBRInit(0);
        configPath = config.write(reinterpret_cast<const std::uint8_t*>(kConfig), std::char_traits<char>::length(kConfig));
        directory = configPath.substr(0, configPath.rfind('/'));
        ytadmin_context* ctx = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
        ytadmin_cfg_setvalue(ctx, configPath.c_str(), "server", "cfgdb-pass-phrase", "Fuzz-pass-phrase-of-25-ch", nullptr);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
        kxcfg.meta_info_version = const_cast<char*>("7.0.0");
        kxcfg.server_cfgdb_archive = 0;
        kxcfg.server_server_root = directory.data();
        // The database's directory is one the command may read, wherever
        // $TMPDIR puts it.
        const std::string dbPath = database.write(nullptr, 0);
        dbDirectory = dbPath.substr(0, dbPath.rfind('/'));
        kxcfg.server_jctdb_base_path = dbDirectory.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    setup.config.write(reinterpret_cast<const std::uint8_t*>(kConfig), std::char_traits<char>::length(kConfig));
    const std::string db = setup.database.write(data, size);
    ConfigDBData selection(setup.configPath, false);
    KVWTokenList words{KVWToken("cfgdb"), KVWToken("import"), KVWToken("file"), KVWToken("path=" + db)};
    ConfigDBImportCmd import(std::move(words), {}, nullptr, &selection, 0, 0);
    expbuf_s_t out{};
    expbuf_new(&out, 512);
    import.doHandleCommand(0, "C", 0, &out, nullptr);
    expbuf_free(&out);
    // What was written is still a stanza file.
    unsigned long line = 0;
    char text[64];
    const unsigned long check = stzCheckFile(setup.configPath.c_str(), &line, text, sizeof text);
    if (check == STZ_ERR_NO_BRACKET) __builtin_trap();
    std::string summary;
    cfgdb_read_database(db.c_str(), &summary);
    std::remove((setup.directory + "/item.bin").c_str());
    return 0;
}
