// The forms single-sign-on module library: a user with a session asks for
// a back-end application's login page; the page is captured, its login
// form picked out, and the browser redirected to the form's action with a
// one-time marker; the request that follows the redirect is rewritten into
// the filled-in form submission (hidden fields of the page, configured
// values, credential attributes, the user's stored credentials from the
// credential vault). The user never sees the application's login form.
#ifndef ZKN_FSSO_MODULE_H
#define ZKN_FSSO_MODULE_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"

class ZKNHTMLParser;
class ZKNFSSOModule;

/* One form field and where its value comes from. Harvested hidden fields
 * have the rule STRING. */
class ZKNFSSOFormInput {
public:
    /* The numbers travel in the session's serialised form. */
    enum AnswerRule : int { kNone = 0, kVyn = 1, kCred = 2, kString = 3, kBa = 4 };

    /* One pair of matching quotation marks around name or value goes,
     * unless the texts come unquoted already (a restored session). */
    ZKNFSSOFormInput(const std::string& name, const std::string& value, AnswerRule rule, bool unquote = true);

    /* The rule of a method name (any case), kNone when unknown. */
    static AnswerRule type(const std::string& method);
    /* The method name of the rule, upper case. */
    const char* typeName() const;
    /* Byte for byte, case-sensitive; shorter sorts first. 0 when equal. */
    int compare(const std::string& other) const;

    const std::string& name() const { return m_name; }
    const std::string& value() const { return m_value; }
    AnswerRule rule() const { return m_rule; }

private:
    std::string m_name;
    std::string m_value;
    AnswerRule m_rule;
};

/* The settings of one back-end login page and the URL matching. */
class ZKNFSSOFormFilter {
public:
    ZKNFSSOFormFilter(const std::string& vhost, const std::string& instance, const std::string& stanza);

    /* Turns the raw argument rules into form field rules: 0, DVZIC0220E
     * (after DVZIC1028W) for an unknown method. */
    uint32_t initialize();
    /* Case-sensitive wildcard matches of the UTF-8 text; an empty pattern
     * matches everything. */
    bool isPageMatch(const std::string& url) const;
    bool isActionMatch(const std::string& action) const;

    const std::string& stanza() const { return m_stanza; }
    const std::string& loginPage() const { return m_loginPage; }
    const std::string& formAction() const { return m_formAction; }
    const std::string& vynResource() const { return m_vynResource; }
    const std::string& argumentStanza() const { return m_argumentStanza; }
    bool needsVyn() const { return m_needsVyn; }
    const std::vector<ZKNFSSOFormInput>& inputs() const { return m_inputs; }
    /* The configured field rule of that name, null when none. */
    const ZKNFSSOFormInput* findInput(const std::string& name) const;

    std::string m_loginPage, m_formAction, m_vynResource, m_argumentStanza;
    std::vector<std::pair<std::string, std::string>> m_rawRules;

private:
    std::string m_vhost, m_instance, m_stanza;
    std::u16string m_pagePattern, m_actionPattern;
    bool m_needsVyn = false;
    std::vector<ZKNFSSOFormInput> m_inputs;
};

/* What a session keeps while one forms single sign-on runs: the matched
 * login page, the filter's stanza, the one-time redirect query, the chosen
 * form and its hidden fields, and the user's vault values (never
 * marshalled: another server reads the vault again). */
class ZKNFSSOSessionData : public ZKNSessionData {
public:
    enum Method : int { kUnknown = 0, kGet = 1, kPost = 2 };

    static const ZKNStringRef m_type;  // "fsso"
    static const ZKNStringRef m_matchedURIName, m_redirectQueryName, m_filterName, m_methodName, m_actionName,
        m_hiddenAnswersName;
    /* A pending sign-on ends this long after it began. */
    static constexpr time_t kLifetime = 30;

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNFSSOSessionData(const ZKNStringRef& instance);
    ~ZKNFSSOSessionData() override;

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* Absent entries keep their fields. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    /* The filter's stanza name, and the vault values when the filter needs
     * them (DVZIC1029W when the vault has none for the user). */
    void filter(ZKNSession* session, const ZKNFSSOFormFilter* filter, const char* vhost, const char* instance);
    /* "username" or "password" exactly, else null; null when not loaded. */
    const char* getVynValue(const std::string& name) const;
    bool vynLoaded() const { return m_vynLoaded; }
    /* Records the chosen form and harvests its hidden and submit fields
     * from the parser positioned after the form's opening tag. */
    uint32_t captureFormControls(ZKNModuleIF* kind, const std::string& action, Method method,
                                 ZKNHTMLParser& parser);

    std::string& matchedUri() { return m_matchedURI; }
    const std::string& matchedUri() const { return m_matchedURI; }
    const std::string& redirectQuery() const { return m_redirectQuery; }
    void redirectQuery(const std::string& query) { m_redirectQuery = query; }
    const std::string& filterName() const { return m_filterStanza; }
    Method method() const { return m_method; }
    const std::string& action() const { return m_action; }
    const std::vector<ZKNFSSOFormInput>& hiddenAnswers() const { return m_hidden; }
    time_t expiry() const { return m_expiry; }
    void expiry(time_t when) { m_expiry = when; }

private:
    void forgetVyn();

    std::string m_matchedURI, m_redirectQuery, m_filterStanza, m_action;
    Method m_method = kUnknown;
    std::vector<ZKNFSSOFormInput> m_hidden;
    bool m_vynLoaded = false;
    std::string m_vynUser, m_vynPassword;
    time_t m_expiry;
};

class ZKNFSSOModule : public ZKNModule {
public:
    /* The marker of the redirect query: "KVZKN-FSSO=". */
    static const char* const m_redirectQueryPrefix;

    ~ZKNFSSOModule() override;
    /* Reads the module and login-page stanzas and builds the filters. */
    uint32_t initialize() override;
    uint32_t shutdown() override;

    const std::vector<ZKNFSSOFormFilter>& filters() const { return m_filters; }
    const ZKNFSSOFormFilter* findFilter(const std::string& stanza) const;
    int dataKey() const { return m_dataKey; }
    const ZKNFSSOSessionData::Creator* creator() const { return m_creator; }

private:
    bool m_initialized = false;
    bool m_vynStarted = false;
    int m_dataKey = -1;
    ZKNFSSOSessionData::Creator* m_creator = nullptr;
    std::vector<ZKNFSSOFormFilter> m_filters;
};

/* Recognises login-page requests (and asks for their responses) and turns
 * the request that follows the redirect into the form submission. */
class ZKNFSSOPostAuthznModule : public ZKNPostAuthznModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* The instance must also be a response module. */
    uint32_t getDependencies() const override { return 16; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

    /* The form data: hidden fields not overridden, then the configured
     * fields; each pair form-encoded. 0, DVZIC1051W or DVZIC0012E. */
    uint32_t buildAuthRequest(ZKNSession* session, ZKNFSSOSessionData* data, const ZKNFSSOFormFilter* filter,
                              std::string* out);

private:
    ZKNFSSOModule* m_module = nullptr;
};

/* Reads the captured login page, picks the form and redirects the browser
 * to its action with the marker; any other page goes to the browser as
 * the back end sent it. */
class ZKNFSSOResponseModule : public ZKNResponseModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* The instance must also be a post-authorization module. */
    uint32_t getDependencies() const override { return 8; }
    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    uint32_t streamResponse(ZKNProxyTransaction* transaction, const ZKNFSSOSessionData* data,
                            const ZKNFSSOFormFilter* filter, int code, bool warn);

    ZKNFSSOModule* m_module = nullptr;
};

class ZKNCPiConvConverter;
/* Scans the page for the first form inside the body whose action (in
 * UTF-8, converted from the page's code set when a converter is given)
 * matches the filter; the parser then stands after the form's opening tag.
 * False when there is none, or a conversion failed (*status). */
bool zkn_fsso_choose_form(ZKNHTMLParser& parser, const ZKNFSSOFormFilter& filter, ZKNCPiConvConverter* converter,
                          ZKNModuleIF* kind, std::string* action, ZKNFSSOSessionData::Method* method,
                          uint32_t* status);

/* The query without the argument "KVZKN-FSSO=<id>" when one equals the
 * marker (true), the query unchanged otherwise (false). */
bool zkn_fsso_take_marker(const std::string& query, const std::string& marker, std::string* rest);

#endif
