/* Cookies of request Cookie headers and of Set-Cookie headers. A cookie is
 * held as raw text (parsed only when a part is asked for), as parts, or
 * both; every text is borrowed until takeOwnership copies it. */
#ifndef ZKN_COOKIE_H
#define ZKN_COOKIE_H

#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_strings.h"

#define ZKN_COOKIE_NOT_AVAILABLE 0x35f02002u
#define ZKN_COOKIE_NO_MEMORY 0x35f0200cu
#define ZKN_COOKIE_UNEXPECTED_END 0x35f0204au
#define ZKN_COOKIE_BAD_PARAM_NAME 0x35f0204bu
#define ZKN_COOKIE_BAD_PARAM_VALUE 0x35f0204cu
#define ZKN_COOKIE_DOMAIN_NO_VALUE 0x35f0204du
#define ZKN_COOKIE_PATH_NO_VALUE 0x35f0204eu
#define ZKN_COOKIE_VERSION_NO_VALUE 0x35f0204fu
#define ZKN_COOKIE_MAXAGE_NO_VALUE 0x35f02050u
#define ZKN_COOKIE_SECURE_VALUE 0x35f02051u
#define ZKN_COOKIE_COMMENT_NO_VALUE 0x35f02052u
#define ZKN_COOKIE_EXPIRES_NO_VALUE 0x35f02053u
#define ZKN_COOKIE_BAD_VERSION 0x35f02054u

class ZKNCookie : public ZKNAllocated {
public:
    explicit ZKNCookie(ZKNAllocator* allocator = nullptr);
    ZKNCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
              const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
              ZKNAllocator* allocator);
    ZKNCookie(const ZKNStringRefT<char>& text, ZKNAllocator* allocator);
    ZKNCookie(const ZKNCookie&) = delete;
    ZKNCookie& operator=(const ZKNCookie&) = delete;
    virtual ~ZKNCookie() = default;

    /* Replaces the cookie by raw text, written back byte for byte until a
     * part changes. */
    virtual uint32_t set(const ZKNStringRefT<char>& text);
    /* Length of the text get writes, without the NUL. */
    virtual uint32_t getLen(int* length) = 0;
    /* Writes the text and a NUL into at least getLen + 1 bytes. */
    virtual uint32_t get(char* buffer) = 0;
    virtual uint32_t get(ZKNStringT<char>* out);
    /* Copies every borrowed text into the cookie's own buffers. */
    virtual uint32_t takeOwnership();
    /* Parses one cookie at the cursor into the parts. */
    virtual uint32_t parseString(ZKNBufferCursor& c) = 0;

    uint32_t getName(ZKNStringRefT<char>* name);
    uint32_t getValue(ZKNStringRefT<char>* value);
    uint32_t getPath(ZKNStringRefT<char>* path);
    uint32_t getDomain(ZKNStringRefT<char>* domain);
    uint32_t setName(const ZKNStringRefT<char>& name);
    uint32_t setValue(const ZKNStringRefT<char>& value);
    uint32_t setPath(const ZKNStringRefT<char>& path);
    uint32_t setDomain(const ZKNStringRefT<char>& domain);

    ZKNAllocator* getAllocator() const { return m_allocator; }
    bool hasRawText() const { return m_raw; }

protected:
    /* Makes the cookie one built from parts (Path and Domain when given
     * with a length above 0). */
    void takeParts(const ZKNStringRef& name, const ZKNStringRefT<char>& value, const ZKNStringRefT<char>* path,
                   const ZKNStringRefT<char>* domain);
    /* Parses the raw text when it still describes the cookie, was not built
     * from parts and the part asked for is absent. */
    uint32_t parseOnDemand(bool part_present);
    void partsChanged() {
        m_raw = false;
        m_len_known = false;
    }
    /* When the raw text still gives the written form (parsed first when its
     * length is not known yet): true, with its length or a parse status.
     * False when the parts must be formatted. */
    bool rawLength(int* length, uint32_t* status);
    /* Copies the raw text and a NUL when it is the written form. */
    bool copyRaw(char* buffer);
    /* A part after the parse on demand: present() tells whether it is. */
    template <class Present>
    uint32_t givePart(Present present, const ZKNStringRefT<char>& member, ZKNStringRefT<char>* out) {
        uint32_t st = parseOnDemand(present());
        if (st != 0) return st;
        if (!present()) return ZKN_COOKIE_NOT_AVAILABLE;
        out->set(member.getData(), member.getLen());
        return 0;
    }
    /* Sets an attribute that an empty text removes; mark(bool) records it. */
    template <class Present, class Mark>
    uint32_t takeOptional(Present present, Mark mark, ZKNStringRefT<char>& member,
                          const ZKNStringRefT<char>& text) {
        uint32_t st = parseOnDemand(present());
        if (st != 0) return st;
        mark(text.getLen() > 0);
        member.set(text.getData(), text.getLen());
        partsChanged();
        return 0;
    }
    /* Sets the raw length from the parse start when the cookie has raw text. */
    void noteRawLength(const ZKNBufferCursor& start, const ZKNBufferCursor& now);
    static uint32_t own(ZKNStringRefT<char>& text);
    static void skipWhite(ZKNBufferCursor& c);
    /* Reads "= value" after a name; 0 with has_value, or a parse status. */
    static uint32_t readValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value, bool* has_value);
    static bool nameIs(const ZKNStringRefT<char>& name, const char* text, int length);

    bool m_raw : 1;
    bool m_parts : 1;
    bool m_len_known : 1;
    bool m_has_name : 1;
    bool m_has_value : 1;
    bool m_has_path : 1;
    bool m_has_domain : 1;
    // The raw text's parts are known: a cookie of a Cookie header is
    // parsed as the set reads it, and every part asked for afterwards (the
    // set's copy asks for each) would otherwise scan the text again.
    bool m_parsed : 1;
    ZKNStringRefT<char> m_raw_text;
    ZKNStringRef m_name;
    ZKNStringRefT<char> m_value;
    ZKNStringRefT<char> m_path;
    ZKNStringRefT<char> m_domain;
    int32_t m_len;
    ZKNAllocator* m_allocator;
};

/* One cookie of a request Cookie header ("$Path", "$Domain"). */
class ZKNReqCookie : public ZKNCookie {
public:
    static const char Version[];
    static const int VersionLen = 8;
    static const char Path[];
    static const int PathLen = 5;
    static const char Domain[];
    static const int DomainLen = 7;

    ZKNReqCookie() : ZKNCookie(nullptr) {}
    ZKNReqCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                 const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain)
        : ZKNCookie(name, value, path, domain, nullptr) {}
    explicit ZKNReqCookie(const ZKNStringRefT<char>& text) : ZKNCookie(text, nullptr) {}

    uint32_t getLen(int* length) override;
    uint32_t get(char* buffer) override;
    using ZKNCookie::get;
    uint32_t parseString(ZKNBufferCursor& c) override;
};

/* One cookie of a Set-Cookie header. */
class ZKNRespCookie : public ZKNCookie {
public:
    static const char Version[];
    static const int VersionLen = 7;
    static const char Path[];
    static const int PathLen = 4;
    static const char Domain[];
    static const int DomainLen = 6;
    static const char Comment[];
    static const int CommentLen = 7;
    static const char MaxAge[];
    static const int MaxAgeLen = 7;
    static const char Secure[];
    static const int SecureLen = 6;
    static const char HttpOnly[];
    static const int HttpOnlyLen = 8;
    static const char Expires[];
    static const int ExpiresLen = 7;
    static const char SameSite[];
    static const int SameSiteLen = 8;
    static const char Partitioned[];
    static const int PartitionedLen = 11;

    explicit ZKNRespCookie(ZKNAllocator* allocator = nullptr);
    ZKNRespCookie(const ZKNStringRefT<char>& text, ZKNAllocator* allocator);
    ZKNRespCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                  const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                  const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                  int secure, int version, ZKNAllocator* allocator);
    ZKNRespCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                  const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                  const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                  int secure, bool http_only, int version, ZKNAllocator* allocator);

    uint32_t set(const ZKNStringRefT<char>& text) override;
    uint32_t getLen(int* length) override;
    uint32_t get(char* buffer) override;
    uint32_t get(ZKNStringT<char>* out) override;
    uint32_t takeOwnership() override;
    uint32_t parseString(ZKNBufferCursor& c) override;
    /* Raw text that also forgets the response attributes. */
    virtual uint32_t set(ZKNStringRefT<char>& text);

    uint32_t getComment(ZKNStringRefT<char>* comment);
    uint32_t getMaxAge(ZKNStringRefT<char>* max_age);
    uint32_t getVersion(int* version);
    uint32_t getSecure(bool* secure);
    uint32_t getSameSite(ZKNStringRefT<char>* same_site);
    uint32_t setComment(const ZKNStringRefT<char>& comment);
    uint32_t setMaxAge(const ZKNStringRefT<char>& max_age);
    /* An empty text drops the attribute. */
    uint32_t setSameSite(const ZKNStringRefT<char>& same_site);
    uint32_t setVersion(int version);
    uint32_t setSecure(bool secure);
    bool isHttpOnly() const { return m_http_only; }
    bool isPartitioned() const { return m_partitioned; }

private:
    uint32_t parseAttribute(const ZKNStringRefT<char>& name, bool has_value,
                            const ZKNStringRefT<char>& value, bool* ends_cookie);
    void clearResponseFlags();

    bool m_has_comment : 1;
    bool m_has_version : 1;
    bool m_has_max_age : 1;
    bool m_secure_known : 1;
    bool m_has_expires : 1;
    bool m_has_same_site : 1;
    ZKNStringRefT<char> m_comment;
    int32_t m_version;
    ZKNStringRefT<char> m_max_age;
    ZKNStringRefT<char> m_expires;
    ZKNStringRefT<char> m_same_site;
    bool m_secure;
    bool m_http_only;
    bool m_partitioned;
};

#endif
