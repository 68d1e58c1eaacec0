/*
 * Holds one session's authentication facts and moves them to and from a table of named entries.
 * getData writes the fields as numbers, booleans and strings, and setData reads them back under
 * the same names, leaving a field alone when its entry is absent. A changed identifier goes
 * through the owning session when there is one, and ends in setSessionID, which also drops the
 * cached annotated form. That form, the encoded server name joined to the identifier, is built on
 * first request and kept until the identifier changes again. The encoded server name is shared by
 * all objects and computed once per process.
 */
#include "zkn/module/zkn_session_auth_data.h"

#include <stdlib.h>
#include <string.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_config_items.h"
#include "zkn_session_data_names.h"

const ZKNStringRef ZKNSessionAuthData::m_type = ZKN_SESSION_DATA_NAME("session");
const ZKNStringRef ZKNSessionAuthData::m_instance = ZKN_SESSION_DATA_NAME("session");
// Passed as the prefix for two entries, the session identifier and the creation time. getData and
// setData must agree on it, or the value written under the prefix would be looked up without it.
const ZKNStringRef ZKNSessionAuthData::m_qlvInstance = ZKN_SESSION_DATA_NAME("qlv");
const ZKNStringRef ZKNSessionAuthData::m_authModuleIDName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.auth-module-id");
const ZKNStringRef ZKNSessionAuthData::m_authModuleNameName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.auth-module");
const ZKNStringRef ZKNSessionAuthData::m_primaryAuthModuleIDName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.primary-auth-module-id");
const ZKNStringRef ZKNSessionAuthData::m_isProxyName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.is-proxy");
const ZKNStringRef ZKNSessionAuthData::m_secondaryName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.is-secondary");
const ZKNStringRef ZKNSessionAuthData::m_logoutOnPasswordChangeName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.logout-pwd-change");
const ZKNStringRef ZKNSessionAuthData::m_noLogoutName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.no-logout");
const ZKNStringRef ZKNSessionAuthData::m_sessionIDName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.qlv.session-index");
const ZKNStringRef ZKNSessionAuthData::m_terminateAuditActionName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.term-audit-action");
const ZKNStringRef ZKNSessionAuthData::m_creationTimeName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.qlv.creation-time");
const ZKNStringRef ZKNSessionAuthData::m_priorAuthnLevelName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.prior-authn-level");
const ZKNStringRef ZKNSessionAuthData::m_justAuthName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.just-authenticated");

ZKNString ZKNSessionAuthData::m_encodedServerName;
// Guards the one computation of m_encodedServerName, so that threads asking for their first
// annotated identifier together do not write the shared string at the same time.
pthread_once_t ZKNSessionAuthData::m_initOnce = PTHREAD_ONCE_INIT;

namespace {
// This initialiser runs while the module's statics are set up. Statics of one source file are
// initialised in the order of their definition, so it must stay below the names whose addresses it
// passes. A name added above belongs in this list too.
const int primed = zkn_prime_session_data_names(
    {&ZKNSessionAuthData::m_type, &ZKNSessionAuthData::m_qlvInstance, &ZKNSessionAuthData::m_authModuleIDName,
     &ZKNSessionAuthData::m_authModuleNameName, &ZKNSessionAuthData::m_primaryAuthModuleIDName,
     &ZKNSessionAuthData::m_isProxyName, &ZKNSessionAuthData::m_secondaryName,
     &ZKNSessionAuthData::m_logoutOnPasswordChangeName, &ZKNSessionAuthData::m_noLogoutName,
     &ZKNSessionAuthData::m_sessionIDName, &ZKNSessionAuthData::m_terminateAuditActionName,
     &ZKNSessionAuthData::m_creationTimeName, &ZKNSessionAuthData::m_priorAuthnLevelName,
     &ZKNSessionAuthData::m_justAuthName, &ZKNSessionAuthData::m_instance});

// The position of a text is the stored state: getData uses m_isProxy as the index, and setData
// stores the index of the text it matched, so "no" is read back as 1. Reordering the texts would
// change the meaning of entries already written.
const char* const kProxyStateText[] = {"yes", "no", "unknown"};

/* Reads an unsigned number into a field when the entry is there: 0 when
 * read or absent, else the failure. */
template <class T>
uint32_t readNumber(const ZKNSessionDataStrings& table, const ZKNStringRef& name, T* field,
                    const ZKNStringRef* prefix = nullptr) {
    // The number is read into a local first, so the field keeps its former value when the entry is
    // absent or cannot be read.
    unsigned long value = 0;
    uint32_t status = table.getNumber(name, &value, prefix);
    if (status == DVZIC0002E) return 0;
    if (status == 0) *field = static_cast<T>(value);
    return status;
}

uint32_t readBool(const ZKNSessionDataStrings& table, const ZKNStringRef& name, bool* field) {
    uint32_t status = table.getBool(name, field);
    return status == DVZIC0002E ? 0 : status;
}

uint32_t readString(const ZKNSessionDataStrings& table, const ZKNStringRef& name, ZKNString* field) {
    uint32_t status = table.getString(name, field);
    return status == DVZIC0002E ? 0 : status;
}

// Gives pthread_once the plain function without arguments that it expects.
void encodedServerNameOnce() { ZKNSessionAuthData::initEncodedServerName(); }
}  // namespace

ZKNSessionAuthData::Creator::Creator(ZKNAllocator* allocator)
    : ZKNSessionDataCreator(ZKNSessionAuthData::m_type, ZKNSessionAuthData::m_instance, allocator) {}

// The same allocator provides the memory for the object and is handed to its strings.
ZKNSessionData* ZKNSessionAuthData::Creator::createData() const {
    return new (m_allocator) ZKNSessionAuthData(m_allocator);
}

// These starting values matter beyond construction: setData skips absent entries, so a new object
// filled from a partial table still reports them for whatever the table lacked. The proxy state
// starts as undetermined rather than as "no".
ZKNSessionAuthData::ZKNSessionAuthData(ZKNAllocator* allocator)
    : ZKNSessionData(m_type, m_instance),
      m_authModuleID(0),
      m_authModuleName(allocator),
      m_primaryAuthModuleID(0),
      m_isProxy(kUndetermined),
      m_secondary(false),
      m_logoutOnPasswordChange(false),
      m_noLogout(false),
      m_sessionID(allocator),
      m_sessionIDRef(),
      m_terminateAuditAction(103),
      m_creationTime(0),
      m_priorAuthnLevel(0),
      m_annotatedSessionID(allocator),
      m_annotatedSessionIDValid(false),
      m_justAuthenticated(false) {}

// The entries are added in sequence and the first failure stops the rest, so after an error the
// table may hold only the leading part of them.
uint32_t ZKNSessionAuthData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addNumber(m_authModuleIDName, static_cast<unsigned long>(m_authModuleID));
    if (status == 0) status = table.addString(m_authModuleNameName, ZKNStringRef(m_authModuleName));
    if (status == 0) status = table.addNumber(m_primaryAuthModuleIDName, static_cast<unsigned long>(m_primaryAuthModuleID));
    if (status == 0) {
        // A state outside the known range is written as undetermined, which also keeps the index
        // within the text array.
        int state = m_isProxy >= kProxy && m_isProxy <= kUndetermined ? m_isProxy : kUndetermined;
        status = table.addString(m_isProxyName, ZKNStringRef(kProxyStateText[state]));
    }
    if (status == 0) status = table.addBool(m_secondaryName, m_secondary);
    if (status == 0) status = table.addBool(m_logoutOnPasswordChangeName, m_logoutOnPasswordChange);
    if (status == 0) status = table.addBool(m_noLogoutName, m_noLogout);
    if (status == 0) status = table.addString(m_sessionIDName, ZKNStringRef(m_sessionID), &m_qlvInstance);
    if (status == 0) status = table.addNumber(m_priorAuthnLevelName, static_cast<unsigned long>(m_priorAuthnLevel));
    if (status == 0)
        status = table.addNumber(m_terminateAuditActionName, static_cast<unsigned long>(m_terminateAuditAction));
    if (status == 0)
        status = table.addNumber(m_creationTimeName, static_cast<unsigned long>(m_creationTime), &m_qlvInstance);
    // Written only when set, and with its own flag argument, unlike the other booleans, which are
    // written for both values. A table without this entry leaves the reader's field as it was.
    if (status == 0 && m_justAuthenticated)
        status = table.addBool(m_justAuthName, true, nullptr, kReplicatedJustAuthenticated);
    return status;
}

// Works as a merge: entries present replace fields, absent ones change nothing. There is no
// rollback, so a failure part way leaves the fields read before it with their new values.
uint32_t ZKNSessionAuthData::setData(const ZKNSessionDataStrings& table) {
    uint32_t status = readNumber(table, m_authModuleIDName, &m_authModuleID);
    if (status == 0) status = readString(table, m_authModuleNameName, &m_authModuleName);
    if (status == 0) status = readNumber(table, m_primaryAuthModuleIDName, &m_primaryAuthModuleID);
    if (status != 0) return status;

    ZKNStringRef state;
    status = table.getString(m_isProxyName, &state);
    if (status == 0) {
        // The search must match one of the three texts exactly as equals sees it. Any other text
        // ends the call with DVZIC0053E before m_isProxy is touched, though the module fields read
        // above have already changed.
        int found = -1;
        for (int i = 0; i < 3 && found < 0; ++i)
            if (state.equals(kProxyStateText[i])) found = i;
        if (found < 0) return DVZIC0053E;
        m_isProxy = found;
    } else if (status != DVZIC0002E) {
        return status;
    }

    status = readBool(table, m_secondaryName, &m_secondary);
    if (status == 0) status = readBool(table, m_logoutOnPasswordChangeName, &m_logoutOnPasswordChange);
    if (status == 0) status = readBool(table, m_noLogoutName, &m_noLogout);
    if (status != 0) return status;

    ZKNStringRef id;
    status = table.getString(m_sessionIDName, &id, &m_qlvInstance);
    if (status == 0) {
        // Not a plain string read like the others, because the identifier may be a key in the
        // session table and has to be changed through the session.
        status = takeSessionID(id);
    } else if (status == DVZIC0002E) {
        status = 0;
    }
    if (status == 0) status = readNumber(table, m_priorAuthnLevelName, &m_priorAuthnLevel);
    if (status == 0) status = readNumber(table, m_terminateAuditActionName, &m_terminateAuditAction);
    if (status == 0) status = readNumber(table, m_creationTimeName, &m_creationTime, &m_qlvInstance);
    if (status == 0) status = readBool(table, m_justAuthName, &m_justAuthenticated);
    return status;
}

uint32_t ZKNSessionAuthData::setSessionID(const ZKNStringRef& id) {
    // The string's set and append return 0 on failure, the reverse of the status codes here, where
    // 0 is success.
    if (m_sessionID.set(id.getData(), id.getLen()) == 0) return DVZIC0012E;
    // Built from the string's current data pointer and length, so it has to be renewed after each
    // successful set, as the string may have moved to another buffer.
    m_sessionIDRef.set(m_sessionID.getData(), m_sessionID.getLen(), true);
    m_annotatedSessionIDValid = false;
    return 0;
}

// The identifier is the session's key in the identifier table, which others
// read under the table's lock only (the cache's sweep dropping a session, a
// look-up by identifier): a session's object changes it through the session,
// which takes that lock and files the session under the new key.
uint32_t ZKNSessionAuthData::takeSessionID(const ZKNStringRef& id) {
    // An object not attached to a session has no table entry to keep in step, so the string can be
    // set directly.
    if (m_session == nullptr) return setSessionID(id);
    return m_session->setSessionID(&id);
}

// Resets the just-authenticated mark alone; the module, the levels and the identifier stay as they
// are.
uint32_t ZKNSessionAuthData::clearData() {
    m_justAuthenticated = false;
    return 0;
}

// The target must already be an object of this class, since the cast does not check it. Neither
// the identifier nor the creation time is copied: the identifier needs takeSessionID, which import
// calls itself. The module name comes last because it is the one step that can fail, by which time
// the plain fields have been copied.
uint32_t ZKNSessionAuthData::clone(ZKNSessionData* target) const {
    auto* other = static_cast<ZKNSessionAuthData*>(target);
    other->m_authModuleID = m_authModuleID;
    other->m_primaryAuthModuleID = m_primaryAuthModuleID;
    other->m_isProxy = m_isProxy;
    other->m_secondary = m_secondary;
    other->m_logoutOnPasswordChange = m_logoutOnPasswordChange;
    other->m_noLogout = m_noLogout;
    other->m_priorAuthnLevel = m_priorAuthnLevel;
    other->m_terminateAuditAction = m_terminateAuditAction;
    other->m_justAuthenticated = m_justAuthenticated;
    return other->m_authModuleName.set(m_authModuleName) != 0 ? 0 : DVZIC0012E;
}

uint32_t ZKNSessionAuthData::import(const ZKNSessionData* other) {
    if (other == this) return 0;
    const auto* source = static_cast<const ZKNSessionAuthData*>(other);
    uint32_t status = source->clone(this);
    // Runs even when clone reported a failure. An identifier error takes precedence and returns
    // before changed(); a clone error is returned after the change has been announced.
    uint32_t copied = takeSessionID(ZKNStringRef(source->m_sessionID));
    if (copied != 0) return copied;
    changed();
    return status;
}

void ZKNSessionAuthData::initEncodedServerName() {
    const char* name = zkn_get_azn_server_name();
    // With no server name or no memory the shared string stays empty, and annotated identifiers
    // then begin with the underscore. As pthread_once does not run its function again, this lasts
    // for the life of the process.
    if (name == nullptr) return;
    size_t length = strlen(name);
    // Base64 turns each started group of three bytes into four characters, and one more byte is
    // for the terminator. A name of 10 bytes makes (10 + 2) / 3 = 4 groups, so 17 bytes are
    // reserved.
    size_t room = 4 * ((length + 2) / 3) + 1;
    char* text = static_cast<char*>(malloc(room));
    if (text == nullptr) return;
    zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(name), length, text, room);
    m_encodedServerName.clear();
    m_encodedServerName.append(text, -1);
    free(text);
}

uint32_t ZKNSessionAuthData::getAnnotatedSessionID(ZKNStringRef* out) const {
    if (!m_annotatedSessionIDValid) {
        pthread_once(&m_initOnce, encodedServerNameOnce);
        // Starting from an empty string makes a retry possible: if an append fails half way, the
        // valid flag stays false and the next call drops the partial text before building again.
        m_annotatedSessionID.clear();
        if (m_annotatedSessionID.append(m_encodedServerName) == 0 || m_annotatedSessionID.append('_') == 0 ||
            m_annotatedSessionID.append(m_sessionID) == 0)
            return DVZIC0012E;
        m_annotatedSessionIDValid = true;
    }
    out->set(m_annotatedSessionID.getData(), m_annotatedSessionID.getLen(), true);
    return 0;
}
