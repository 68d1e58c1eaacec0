#include "signon_table.h"

#include "kv/bexa_rescreds_admin.h"
#include "signon_config.h"
#include "signon_html.h"
#include "signon_status.h"
#include "signon_vault.h"
#include "wwa_msgs.h"

namespace signon {
namespace {

// The page head; the normal page clears the selection when it loads.
std::string pageHead(const std::string& language, bool normal) {
    const std::string title = message(language, QNFWA0610I);
    std::string head = pageStart() + "<title> " + title + " </title>\n<script type=\"text/javascript\">\n";
    if (normal) {
        head +=
            "function clear_selection() {\n"
            "  document.forms[0].resource.value = \"\";\n"
            "  document.forms[0].hidden_target_typed_name.value = \"\";\n"
            "}\n";
    }
    head +=
        "function res_update(tgt_name, typed_name, uid) {\n"
        "  document.forms[0].resource.value = tgt_name;\n"
        "  document.forms[0].hidden_target_typed_name.value = typed_name;\n"
        "  document.forms[0].hidden_target_uid.value = uid;\n"
        "}\n"
        "</script>\n</head>\n";
    head += normal ? "<body onload=\"clear_selection()\">\n" : "<body>\n";
    head += "<h1> " + title + " </h1>\n";
    return head;
}

std::string failurePage(const std::string& language, const std::string& line) {
    return pageHead(language, false) + line + "</body> </html>\n";
}

std::string formStart(const std::string& language, const std::string& user) {
    std::string out = " <br> " + message(language, QNFWA0613I) + " <i> ' " + htmlEscape(user) + "' </i> <p>\n";
    out += "<form method=\"POST\" action=\"/cgi-bin/pwupdate\">\n";
    out += "<table border=\"1\">\n<caption> " + message(language, QNFWA0611I) + " </caption>\n";
    out += "<tr> <th> " + message(language, QNFWA0622I) + " <th> " + message(language, QNFWA0623I) + " <th> " +
           message(language, QNFWA0624I) + "\n";
    return out;
}

std::string formEnd(const std::string& language) {
    std::string out = "</table>\n";
    out += "<input type=\"hidden\" name=\"hidden_target_typed_name\" value=\"\">\n";
    out += "<input type=\"hidden\" name=\"hidden_target_uid\" value=\"\">\n";
    out += "<p>\n<table border=\"0\">\n";
    out += "<tr> <td> " + message(language, QNFWA0614I) +
           " <td> <a name=\"res_selected\"></a><input type=\"text\" name=\"resource\" size=\"40\" readonly>\n";
    out += "<tr> <td> " + message(language, QNFWA0615I) + " <td> <input type=\"text\" name=\"userid\" size=\"40\">\n";
    out += "<tr> <td> " + message(language, QNFWA0616I) +
           " <td> <input type=\"password\" name=\"password1\" size=\"40\" autocomplete=\"off\">\n";
    out += "<tr> <td> " + message(language, QNFWA0617I) +
           " <td> <input type=\"password\" name=\"password2\" size=\"40\" autocomplete=\"off\">\n";
    out += "</table>\n";
    out += "<input type=\"submit\" name=\"update\" value=\"" + htmlEscape(message(language, QNFWA0618I)) + "\">\n";
    out += "<input type=\"reset\" name=\"Clear\" value=\"" + htmlEscape(message(language, QNFWA0619I)) + "\">\n";
    out += "</form> </body> </html>\n";
    return out;
}

// The "Stub" road: the vault's own records of the user, from the directory.
std::string changeInVault(const CgiRequest& request, const ProxyConfig& config) {
    const std::string& language = request.language;
    StubVault vault;
    if (const unsigned long st = vault.open(request, config); st != 0)
        return failurePage(language, resultLine(language, shownStatus(st)));
    Vyn_target_records_t* records = nullptr;
    if (const int rc = Vyn_getAllTargetRecord(vault.binding(), vault.entry().c_str(), &records); rc != VYN_S_OK)
        return failurePage(language, resultLine(language, shownStatus(static_cast<unsigned long>(rc))));
    std::vector<TableRow> rows;
    for (int i = 0; i < records->count; ++i) {
        const Vyn_target_record_t& r = records->records[i];
        rows.push_back({r.typed_name != nullptr ? r.typed_name : "", r.user_id != nullptr ? r.user_id : ""});
    }
    Vyn_freeTargetRecords(records);
    return pageHead(language, true) + formStart(language, request.user) + tableRows(language, rows, true) +
           formEnd(language);
}

}  // namespace

std::string tableRows(const std::string& language, const std::vector<TableRow>& credentials, bool vaultRecords) {
    std::string out;
    for (const TableRow& row : credentials) {
        const std::string& typed = row.typedName;
        unsigned long kind = 0;
        if (vaultRecords) {
            if (!typed.empty() && typed[0] == 'T') kind = QNFWA0620I;
            else if (!typed.empty() && typed[0] == 'G') kind = QNFWA0621I;
        } else if (typed.compare(0, 2, "r:") == 0) {
            kind = QNFWA0620I;
        } else if (typed.compare(0, 2, "g:") == 0) {
            kind = QNFWA0621I;
        } else {
            continue;
        }
        const std::string name = typed.size() > 2 ? typed.substr(2) : "";
        out += "<tr> ";
        if (kind != 0) out += "<td> " + message(language, kind) + " ";
        out += "<td> <a href=\"#res_selected\" onclick=\"res_update('" +
               scriptStringEscape(name) + "', '" + scriptStringEscape(typed) + "', '" +
               scriptStringEscape(row.userId) + "')\"> " + htmlEscape(name) + " </a> <td> " +
               htmlEscape(row.userId) + "\n";
    }
    return out;
}

std::string runChange(const CgiRequest& request) {
    const std::string& language = request.language;
    if (!request.messagesReady) return failurePage(language, resultLine(language, Shown{1, 1}));
    if (!request.hasUser || request.user.empty()) return failurePage(language, resultLine(language, QNFWA0632E));
    ProxyConfig config;
    if (const unsigned long st = readProxyConfig(request, config); st != 0)
        return failurePage(language, resultLine(language, st));
    if (registryType(request) == "Stub") return changeInVault(request, config);

    bexa_domain_handle_t* handle = nullptr;
    if (const int rc = bexa_create_domain_handle(&handle, request.configFile.c_str(), config.localDomain.c_str());
        rc != 0)
        return failurePage(language, resultLine(language, shownLibraryCode(static_cast<unsigned long>(rc))));
    bexa_user_rec_t* user = nullptr;
    bexa_rescredslist_t* list = nullptr;
    bexa_rescreds_rec_t* cred = nullptr;
    int rc = bexa_alloc_user(&user);
    if (rc == 0) rc = bexa_alloc_rescredslist(&list);
    if (rc == 0) rc = bexa_alloc_rescreds(&cred);
    if (rc == 0) {
        user->name = bexa_strdup(request.user.c_str());
        user->domain = bexa_strdup(config.localDomain.c_str());
        rc = user->name != nullptr && user->domain != nullptr ? bexa_get_rescredslist(handle, user, list)
                                                              : BEXA_RC_NO_MEMORY;
    }
    std::vector<TableRow> rows;
    if (rc == 0) {
        while ((rc = bexa_next_rescreds(handle, list, cred, 1)) == 0)
            rows.push_back({cred->resource != nullptr ? cred->resource : "", cred->user_id != nullptr ? cred->user_id : ""});
        if (rc == BEXA_RC_LIST_END) rc = 0;
    }
    bexa_free_rescreds(cred);
    bexa_free_rescredslist(list);
    bexa_free_user(user);
    bexa_delete_domain_handle(handle);
    if (rc != 0) return failurePage(language, resultLine(language, shownLibraryCode(static_cast<unsigned long>(rc))));
    return pageHead(language, true) + formStart(language, request.user) + tableRows(language, rows) +
           formEnd(language);
}

}  // namespace signon
