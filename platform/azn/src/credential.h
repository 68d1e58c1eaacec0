// Credentials behind the azn_creds_ handles. The attributes are immutable and
// shared between copies; a change makes a private copy first, so copying a
// credential is cheap and two threads never write the same attribute list.
// A credential may carry a few string attributes of its own over the shared
// list (an overlay, see cred_attrs.h): the shared unauthenticated credential
// with one request's values. A copy of a credential with an overlay reads the
// overlay where it lies, in the block of the credential that made it, and
// holds that block: an anonymous request's credential is a handle over
// attributes and texts made once, not a copy of them. Credential objects come
// from small per-thread caches of blocks, so that making and deleting one per
// request costs no heap call once a thread has run for a while.
//
// A credential may also be shared whole (azn_creds_share): its holders read
// the one object and each deletes its hold. A shared credential is never
// changed: a change is refused while there is more than one holder, so the
// owner that changes it (a session) first takes a copy of its own and the
// readers in flight keep what they started with.
#ifndef KV_AZN_CREDENTIAL_H
#define KV_AZN_CREDENTIAL_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "attr_list.h"
#include "cred_attrs.h"
#include "decision_memo.h"
#include "principal_key.h"

namespace kvazn {

// Attribute names of the credential that the runtime itself reads.
inline constexpr const char* kAuthenticationLevel = "AUTHENTICATION_LEVEL";
inline constexpr const char* kAuthenticationTime = "AUTHENTICATION_TIME";

struct CredsObject {
    uint64_t tag = kCredsTag;
    std::shared_ptr<const AttrList> attrs;
    // In the same block as the object, texts after it, or in the block of
    // overlayOwner; null without one. Never written once made.
    const Overlay* overlay = nullptr;
    // The credential whose block holds the overlay read (null: its own
    // block, or none), held until this one is deleted.
    CredsObject* overlayOwner = nullptr;
    // Holders of the block: its own handle until deleted, and each
    // credential that reads the overlay in it.
    std::atomic<uint32_t> holders{1};
    // Holders of the handle: its maker and each one it was shared with.
    // The object ends when the last lets go.
    std::atomic<uint32_t> refs{1};
    unsigned block = 0;  // the block cache it goes back to (internal)
    // The exported form: made by the first reader and published once, then
    // read by every request of the session in parallel; dropped when the
    // credential changes (changes are made by the credential's one owner)
    // or ends.
    mutable std::atomic<const std::string*> exported{nullptr};
    // The decisions of these attributes, shared with the copies made of
    // this credential (null until the first copy); dropped when the
    // attributes change.
    std::atomic<DecisionMemo*> memo{nullptr};
    // Who the attributes say the credential is, as the ACLs look it up:
    // made by the first decision or copy and published once, shared with
    // the copies; dropped with the decisions when the attributes change.
    mutable std::atomic<const PrincipalKey*> principal{nullptr};

    CredsObject() = default;
    CredsObject(const CredsObject&) = delete;
    CredsObject& operator=(const CredsObject&) = delete;
    ~CredsObject() {
        dropExported();
        forgetDecisions();
    }

    CredAttrs view() const { return CredAttrs(*attrs, overlay); }
    // More than one holder reads it: nobody may change it.
    bool shared() const { return refs.load(std::memory_order_acquire) > 1; }
    // The attributes as one list (a copy when there is an overlay).
    std::shared_ptr<const AttrList> mergedAttrs() const;
    // The overlay folded into a list of the object's own, before a change.
    void dropOverlay();
    // The exported form under the key (made now when not yet made); null
    // when out of memory.
    const std::string* exportedText(const std::vector<unsigned char>& key) const;
    // Before the attributes change: the exported form no longer holds.
    void dropExported();
    // Before the attributes change: the decisions kept, and the key they
    // were decided by, no longer hold.
    void forgetDecisions() {
        if (DecisionMemo* m = memo.exchange(nullptr, std::memory_order_acq_rel)) m->release();
        if (const PrincipalKey* k = principal.exchange(nullptr, std::memory_order_acq_rel)) k->release();
    }
    // The key of the attributes (made now when not yet made); null when out
    // of memory.
    const PrincipalKey* principalKey() const;
    // The memo shared with copies, made now when there is none.
    DecisionMemo* sharedMemo();
};

CredsObject* credsFromHandle(azn_creds_h_t handle);
azn_creds_h_t newCredsHandle(std::shared_ptr<const AttrList> attrs);
// A credential reading as `attrs` with the given overlay (at most
// Overlay::kMax names; texts are copied). 0 when out of memory.
azn_creds_h_t newOverlayHandle(std::shared_ptr<const AttrList> attrs, const OverlayAttr* overlay, unsigned count);
// A credential reading what `source` reads, its overlay's texts not copied
// but held where they lie. 0 when out of memory.
azn_creds_h_t newReferenceHandle(CredsObject* source);
// The same credential held once more (its decisions kept for every holder).
azn_creds_h_t shareHandle(CredsObject* source);
// Lets go of one hold; the last one ends the credential.
void deleteCreds(CredsObject* object);

// Whether the credential is the unauthenticated one (or empty).
bool isUnauthenticated(const CredAttrs& attrs);

}  // namespace kvazn

#endif
