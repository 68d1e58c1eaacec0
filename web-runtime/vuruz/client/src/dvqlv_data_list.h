// Conversions between the caller's session data lists and the protocol's
// arrays, and the trace of a list. Lists of fewer than 256 items use fixed
// arrays (no allocation); binary values travel in standard base64, made for
// the request and freed after it.
#ifndef DVVURUZ_SRC_DVQLV_DATA_LIST_H
#define DVVURUZ_SRC_DVQLV_DATA_LIST_H

#include <array>
#include <string>
#include <vector>

#include "dvvuruz/VUruzTypes.h"
#include "dvvuruz/dv_vuruz_data.h"

namespace dvqlv {

inline constexpr int kFixedItems = 256;

// The changes of a creation or change request, built from a data list.
class ChangeList {
public:
    ChangeList() = default;
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;
    ~ChangeList();

    // 0, or 0x38cf0096 (after QNFWA0150E) when a value cannot be encoded.
    unsigned long build(const dv_vuruz_data_t* data);
    const SessionDataChange_Array* array() const { return &array_; }

private:
    std::array<SessionDataChange, kFixedItems> fixed_;
    std::array<SessionDataChange*, kFixedItems> fixedPointers_{};
    std::vector<SessionDataChange> grown_;
    std::vector<SessionDataChange*> grownPointers_;
    std::vector<char*> encoded_;  // base64 texts made here
    SessionDataChange_Array array_;
};

// A data list over the entries of an answer (texts not copied): one item
// per entry, change policy 0, length -1.
class ReceivedList {
public:
    // False when an entry lacks its class, instance or value and
    // `complete` is asked for.
    bool build(const SessionData_Array& entries, bool complete);
    const dv_vuruz_data_t* list() const { return &list_; }

private:
    std::array<dv_vuruz_data_item_t, kFixedItems> fixed_{};
    std::vector<dv_vuruz_data_item_t> grown_;
    dv_vuruz_data_t list_{0, nullptr};
};

// "    class - instance - policy - <N bytes>" lines of a list (values are
// never traced), at trace level 9.
void traceList(const dv_vuruz_data_t* data);

// The text of the first item of that class, or "".
std::string itemText(const dv_vuruz_data_t* data, const char* dataClass);
// A time item (decimal or "0x" hexadecimal seconds) in ctime form, or "".
std::string itemTime(const dv_vuruz_data_t* data, const char* dataClass);

}  // namespace dvqlv

#endif
