// One junction definition record as a "JUNCTION" element tree, and back.
//
// As a writer it puts the record's fields out as member elements of the
// root, one per line (server entries as a flat run, each starting with
// "UUID"); as a reader it receives the parser's events for those elements
// and fills a record. Failures throw migrationException_.
#ifndef JUNCTIONS_KVKXJUNCENT_H
#define JUNCTIONS_KVKXJUNCENT_H

#include <cstdint>
#include <vector>

#include "azn.h"
#include "junctions/ifile.h"
#include "junctions/ifilehandle.h"
#include "junctions/server_op.h"
#include "junctions/tarv_jct.h"
#include "zfc/ZUTF8String.h"

class kvKXjuncent : public ifilehandle {
  public:
    // Reader: joins the file's current frame and zeroes the record (which
    // must hold nothing that needs freeing).
    kvKXjuncent(ifile* file, tarv_jct_s_t* record);
    // Writer: the name is used in error texts; the record is not touched.
    kvKXjuncent(ifile* file, const ZUTF8String_7_0_0* name, tarv_jct_s_t* record);

    void Write() override;
    void Read() override;
    void handleStartTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values) override;
    void handleData(const ZUTF8String_7_0_0& text) override;
    void handleEndTag(const ZUTF8String_7_0_0& tag) override;
    void handleChildEndTag(ifilehandle*) override {}
    ZUTF8String_7_0_0 createStartTag() override { return ZUTF8String_7_0_0(objTag); }
    void setToBeWritten() override {}

    // Word converters.
    static void get_basicauth_type(const char* word, uint32_t* mode);
    static const char* get_basicauth_string(uint32_t flags);
    static void get_serverop(const char* word, server_op_t* op);
    static const char* get_serverop_string(server_op_t op);
    // The request-encoding code of a word; throws for an unknown word.
    uint32_t map_encode_str(const char* word) const;
    // Quality-of-protection words: "none", and texts beginning with "auth"
    // or "priv"; any other word leaves the code as it is. No element of the
    // junction file carries one today.
    static void get_qop(const char* word, azn_qop_t* qop);
    static const char* get_qop_string(azn_qop_t qop);

    const ZUTF8String_7_0_0& junctionName() const { return name_; }
    // The records of the completed "JUNCTION" elements read by this handle.
    const std::vector<tarv_jct_s_t*>& completed() const { return completed_; }

    // Element names.
    static const char* const objTag;
    static const char* const objType;
    static const char* const jctVersion;
    static const char* const junctionNameTag;
    static const char* const junctionTypeTag;
    static const char* const threadHardLimitTag;
    static const char* const threadSoftLimitTag;
    static const char* const PartnerTag;
    static const char* const ReplicaSetTag;
    static const char* const basicAuthTag;
    static const char* const VYNtargetTag;
    static const char* const clientIDTag;
    static const char* const mutualAuthnBATag;
    static const char* const mutualAuthnBAUPTag;
    static const char* const mutualAuthnCertTag;
    static const char* const mutualAuthnCertLabelTag;
    static const char* const scriptCookieTag;
    static const char* const scriptCookieFocusTag;
    static const char* const scriptCookieTrailerTag;
    static const char* const scriptCookieHEADTag;
    static const char* const scriptCookieToSpecTag;
    static const char* const cookieNameIncludePathTag;
    static const char* const transparentPathTag;
    static const char* const rvoxSSOTag;
    static const char* const remoteAddressTag;
    static const char* const YTSSLTag;
    static const char* const VirtualHostJctTag;
    static const char* const VirtualHostIsPartnerTag;
    static const char* const stateTag;
    static const char* const ruleReasonTag;
    static const char* const sessionCookieTag;
    static const char* const fssoConfFileTag;
    static const char* const ruvoKeyfileTag;
    static const char* const ruvoKeyfilePasswdTag;
    static const char* const ruvoV2Tag;
    static const char* const preserveCookieNamesTag;
    static const char* const requestEncodingTag;
    static const char* const dfsLocDirTag;
    static const char* const JctVHLocalTCPTag;
    static const char* const virtHostnameTag;
    static const char* const minQopTag;
    static const char* const uuidTag;
    static const char* const TCPhostTag;
    static const char* const TCPportTag;
    static const char* const hostTag;
    static const char* const portTag;
    static const char* const serverDNTag;
    static const char* const URLQCTag;
    static const char* const localAddressTag;
    static const char* const caseInsensTag;
    static const char* const mutualSSLPortTag;
    static const char* const mutualSSLVirtualHostTag;
    static const char* const win32supTag;
    static const char* const serverOpTag;
    static const char* const whenThrottledTag;
    static const char* const targetYTTag;

  private:
    void writeText(const char* tag, const char* value);
    void writeTextOrNull(const char* tag, const char* value);
    void writeSecret(const char* tag, const char* value);
    void writeDecimal(const char* tag, long long value);
    void writeFlag(const char* tag);
    void writeBare(const char* tag);
    void writeServer(const tarv_jct_server_s_t& server);
    [[noreturn]] void typeError(const char* format) const;
    void startServerEntry();
    void handleServerTags(const ZUTF8String_7_0_0& text);
    tarv_jct_server_s_t* lastServer();

    ZUTF8String_7_0_0 name_;
    tarv_jct_s_t* record_;
    int32_t entriesStarted_ = 0;
    bool inServerRun_ = false;
    std::vector<tarv_jct_s_t*> completed_;
};

#endif
