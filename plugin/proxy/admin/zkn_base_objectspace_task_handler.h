/* The object-space handler of the document trees: for a path at or below a
 * protected virtual host's branch it runs a listing program over the
 * host's document root and turns each object line of its output into an
 * object of the branch.
 *
 * The program is "query-contents" of the host's web-server type, or
 * "/bin/ls" when none is configured; it runs directly (no shell), with the
 * path below the document root that the request names, canonical and with
 * every dot segment resolved: no path a request gives reaches above the
 * document root. A listing program writes one line per object,
 *   <Object Type="N" Description="..." Attachable="true|false">name</Object>
 * (2 file, 3 program, 4 directory); "/bin/ls" writes bare names, which are
 * classified by what they are in the listed directory. */
#ifndef ZKN_BASE_OBJECTSPACE_TASK_HANDLER_H
#define ZKN_BASE_OBJECTSPACE_TASK_HANDLER_H

#include <string>
#include <vector>

#include "zkn/admin/zkn_objectspace_task_manager.h"

class ZKNConfigMgr;
class ZKNVirtualHost;
class ZKNVirtualHostList;

class ZKNBaseObjectspaceTaskHandler : public ZKNObjectspaceTaskHandler {
public:
    struct ZKNBaseObjectspaceVHostData {
        std::string branch;      // UTF-8
        std::string identifier;  // UTF-8
        std::string name;        // UTF-8
        std::string logFile;     // local code page, absolute
        std::string docRoot;     // local code page; empty unless the type needs one
        std::string program;     // local code page; empty: /bin/ls
        std::string serverType;  // UTF-8
        bool caseSensitive = false;
        bool windowsFileSystem = false;
    };

    explicit ZKNBaseObjectspaceTaskHandler(const ZKNStringRef& name);
    ~ZKNBaseObjectspaceTaskHandler() override;

    unsigned long init() override;
    unsigned long objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) override;
    unsigned long objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) override;

    /* The host data whose branch holds the path; 0x35f02002 when none. */
    unsigned long getConfig(const ZKNStringRef& path, const ZKNBaseObjectspaceVHostData** data) const;
    unsigned long getServerType(ZKNBaseObjectspaceVHostData* data);
    unsigned long getVhostInfo(ZKNBaseObjectspaceVHostData* data);
    /* Runs the listing for path and appends an entry per object line. */
    unsigned long runLsProgram(const ZKNStringRef& path, std::vector<ZKNObjectspaceEntry*>& entries,
                               bool listChildren);
    /* The program and its arguments, in order. */
    unsigned long buildCommandString(const ZKNBaseObjectspaceVHostData* data, const std::string& rest,
                                     bool listChildren, std::vector<std::string>* command) const;

    /* The object one line of the program's output names, or null when the
     * line names none: the listing form, or with bareNames a name of
     * /bin/ls, classified by what `listed` (the listed path) holds. The
     * object is the branch, "/", rest and, with listChildren, "/" and the
     * line's canonical name (a name with a dot segment names none). */
    ZKNObjectspaceEntry* objectFromLine(const ZKNBaseObjectspaceVHostData& host, const std::string& rest,
                                        bool listChildren, const char* line, bool bareNames,
                                        const std::string& listed) const;

    /* The host data as init built it (tests). */
    const std::vector<ZKNBaseObjectspaceVHostData>& hostData() const { return m_hostData; }

private:
    ZKNVirtualHostList* m_list = nullptr;
    ZKNConfigMgr* m_configMgr = nullptr;
    std::vector<ZKNBaseObjectspaceVHostData> m_hostData;
};

/* The one document-root handler of the library. */
extern ZKNBaseObjectspaceTaskHandler g_base_objectspace_task_hander;

#endif
