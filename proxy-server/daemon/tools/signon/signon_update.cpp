#include "signon_update.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kv/bexa_rescreds_admin.h"
#include "signon_config.h"
#include "signon_status.h"
#include "signon_vault.h"
#include "wwa_msgs.h"

namespace signon {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

std::string readBody(std::FILE* in, size_t length) {
    std::string body(length, '\0');
    size_t done = 0;
    while (in != nullptr && done < length) {
        const size_t n = std::fread(body.data() + done, 1, length - done, in);
        if (n == 0) break;
        done += n;
    }
    body.resize(done);
    return body;
}

std::string pageHead(const std::string& language) {
    const std::string title = message(language, QNFWA0612I);
    return pageStart() + "<title> " + title + " </title>\n</head> <body>\n<h1> " + title + " </h1>\n";
}

// The change through the registry adapter; the code it answers.
unsigned long writeCredential(const CgiRequest& request, const std::string& domain, const UpdateTarget& target) {
    bexa_domain_handle_t* handle = nullptr;
    int rc = bexa_create_domain_handle(&handle, request.configFile.c_str(), domain.c_str());
    if (rc != 0) return static_cast<unsigned long>(rc);
    bexa_user_rec_t* user = nullptr;
    bexa_rescreds_rec_t* cred = nullptr;
    rc = bexa_alloc_user(&user);
    if (rc == 0) rc = bexa_alloc_rescreds(&cred);
    if (rc == 0) {
        user->name = bexa_strdup(request.user.c_str());
        user->domain = bexa_strdup(domain.c_str());
        cred->resource = bexa_strdup(target.typedName.c_str());
        if (target.hasUserId) cred->user_id = bexa_strdup(target.userId.c_str());
        bool complete = user->name != nullptr && user->domain != nullptr && cred->resource != nullptr &&
                        (!target.hasUserId || cred->user_id != nullptr);
        if (complete && target.hasPassword) {
            complete = bexa_alloc_authndata(&cred->authndata) == 0;
            if (complete) {
                cred->authndata->type = BEXA_AUTHNDATA_PASSWORD;
                cred->authndata->length = target.password.size();
                cred->authndata->value = bexa_strdup(target.password.c_str());
                complete = cred->authndata->value != nullptr;
            }
        }
        rc = complete ? bexa_modify_rescreds(handle, user, cred) : BEXA_RC_NO_MEMORY;
    } else {
        rc = BEXA_RC_NO_MEMORY;
    }
    bexa_free_rescreds(cred);
    bexa_free_user(user);
    bexa_delete_domain_handle(handle);
    return static_cast<unsigned long>(rc);
}

// The change in the vault's own record ("Stub" registries): the record of
// the typed name read, its user ID and/or password replaced, written back.
// The status to show.
unsigned long writeVaultRecord(const CgiRequest& request, const ProxyConfig& config, const UpdateTarget& target) {
    StubVault vault;
    if (const unsigned long st = vault.open(request, config); st != 0) return st;
    Vyn_target_record_t* record = nullptr;
    int rc = Vyn_getTargetRecord(vault.binding(), vault.entry().c_str(), target.typedName.c_str(), &record);
    if (rc == VYN_S_OK) {
        char* userId = target.hasUserId ? strdup(target.userId.c_str()) : nullptr;
        char* password = target.hasPassword ? strdup(target.password.c_str()) : nullptr;
        if ((target.hasUserId && userId == nullptr) || (target.hasPassword && password == nullptr)) {
            std::free(userId);
            std::free(password);
            Vyn_freeTargetRecord(record);
            return BEXA_RC_NO_MEMORY;
        }
        // What is not changed is not written again.
        std::free(record->user_id);
        record->user_id = userId;
        if (record->password != nullptr) std::fill(record->password, record->password + std::strlen(record->password), '\0');
        std::free(record->password);
        record->password = password;
        rc = Vyn_updateTargetRecord(vault.binding(), vault.entry().c_str(), record);
        Vyn_freeTargetRecord(record);
    }
    return static_cast<unsigned long>(rc);
}

}  // namespace

UpdateTarget::~UpdateTarget() { wipe(password); }

unsigned long validateUserInput(const std::vector<FormPair>& form, UpdateTarget& target) {
    std::string typedName, resource, userId, password1, password2;
    bool haveTyped = false, haveResource = false, haveUserId = false, havePassword1 = false, havePassword2 = false;
    for (const FormPair& pair : form) {
        if (pair.name == "hidden_target_typed_name") {
            if (!pair.value.empty() && pair.value[0] != ' ') {
                typedName = pair.value;
                haveTyped = true;
            }
        } else if (pair.value.empty()) {
            continue;
        } else if (pair.name == "resource") {
            resource = pair.value;
            haveResource = true;
        } else if (pair.name == "userid") {
            userId = pair.value;
            haveUserId = true;
        } else if (pair.name == "password1") {
            wipe(password1);
            password1 = pair.value;
            havePassword1 = true;
        } else if (pair.name == "password2") {
            wipe(password2);
            password2 = pair.value;
            havePassword2 = true;
        }
    }
    struct Wipe {
        std::string& a;
        std::string& b;
        ~Wipe() {
            wipe(a);
            wipe(b);
        }
    } wiped{password1, password2};
    if (!haveResource) return QNFWA0634E;
    if (!haveTyped) {
        if (resource.compare(0, 2, "T:") != 0 && resource.compare(0, 2, "G:") != 0) return QNFWA0628E;
        typedName = resource;
    }
    // A confirmation alone is a password change whose password is missing.
    if (!haveUserId && !havePassword1 && !havePassword2) return QNFWA0633E;
    if (havePassword2 && (!havePassword1 || password1 != password2)) return QNFWA0631E;
    if (havePassword1 && !havePassword2) return QNFWA0631E;
    target.typedName = typedName;
    target.hasUserId = haveUserId;
    target.userId = userId;
    target.hasPassword = havePassword1;
    if (havePassword1) target.password = password1;
    return 0;
}

std::string runUpdate(const CgiRequest& request, std::FILE* in) {
    const std::string& language = request.language;
    std::string page = pageHead(language);
    auto finish = [&](const std::string& line) { return page + line + "</body> </html>\n"; };
    if (!request.messagesReady) return finish(resultLine(language, Shown{1, 1}));
    if (!request.hasUser || request.user.empty()) return finish(resultLine(language, QNFWA0632E));
    if (request.method != "POST") return finish(resultLine(language, QNFWA0630E));
    if (!request.hasContentType || request.contentType != kFormType) return finish(resultLine(language, QNFWA0626E));

    std::string body = readBody(in, formLength(request.contentLength));
    std::vector<FormPair> form = parseForm(body);
    wipe(body);
    UpdateTarget target;
    const unsigned long checked = validateUserInput(form, target);
    wipeForm(form);
    if (checked != 0) return finish(resultLine(language, checked));

    ProxyConfig config;
    if (const unsigned long st = readProxyConfig(request, config); st != 0) return finish(resultLine(language, st));
    if (registryType(request) == "Stub")
        return finish(resultLine(language, shownStatus(writeVaultRecord(request, config, target))));
    const unsigned long rc = writeCredential(request, config.localDomain, target);
    return finish(resultLine(language, shownLibraryCode(rc)));
}

}  // namespace signon
