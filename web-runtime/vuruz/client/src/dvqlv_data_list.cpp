/*
 * Turns a caller's item list into the pointer array a request carries, turns an answer's entries
 * back into such a list, and reads single values out of a list for display. Both builders fill a
 * fixed array, or a vector sized before any pointer into it is taken, and then publish the result
 * as the last step. Class names, instance names and plain values are borrowed pointers, so the
 * source must outlive the built object. Throughout, a negative value length marks zero-terminated
 * text and any other length counts bytes.
 */
#include "dvqlv_data_list.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "webcore/dvw_base64.h"

namespace dvqlv {

// The built array points at these texts, so the object has to stay alive until the request has
// been sent.
ChangeList::~ChangeList() {
    for (char* text : encoded_) std::free(text);
}

unsigned long ChangeList::build(const dv_vuruz_data_t* data) {
    const int count = data != nullptr && data->items != nullptr && data->count > 0 ? data->count : 0;
    SessionDataChange* changes = fixed_.data();
    SessionDataChange** pointers = fixedPointers_.data();
    // Exactly 256 items already go to the vectors; 255 is the most the fixed arrays take.
    if (count >= kFixedItems) {
        grown_.resize(static_cast<size_t>(count));
        grownPointers_.resize(static_cast<size_t>(count));
        changes = grown_.data();
        pointers = grownPointers_.data();
    }
    for (int i = 0; i < count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        SessionDataChange& change = changes[i];
        change.dataClass = item.class_name;
        change.instance = item.instance_name;
        change.changePolicy = item.change_policy;
        change.value = item.value;
        // Length 0 is encoded too and yields an allocated text, while a negative length leaves the
        // caller's pointer in place.
        if (item.value != nullptr && item.value_length >= 0) {
            char* text = static_cast<char*>(
                std::malloc(DVW_BASE64_ENCODED_LEN(static_cast<size_t>(item.value_length)) + 1));
            if (text == nullptr) {
                logNoMemory();
                // Returning here leaves array_ as it was; texts already in encoded_ are still
                // freed by the destructor.
                return kNoMemory;
            }
            base64_std_encode2(item.value, static_cast<size_t>(item.value_length), text, nullptr);
            encoded_.push_back(text);
            change.value = text;
        }
        pointers[i] = &change;
    }
    array_.m_Array = count > 0 ? pointers : nullptr;
    array_.m_Size = count;
    return 0;
}

bool ReceivedList::build(const SessionData_Array& entries, bool complete) {
    const int count = entries.m_Array != nullptr && entries.m_Size > 0 ? entries.m_Size : 0;
    dv_vuruz_data_item_t* items = fixed_.data();
    if (count >= kFixedItems) {
        grown_.resize(static_cast<size_t>(count));
        items = grown_.data();
    }
    for (int i = 0; i < count; ++i) {
        const SessionData* entry = entries.m_Array[i];
        // A refused answer returns before list_ is set, so list() does not show the partly filled
        // items.
        if (complete && (entry == nullptr || entry->dataClass == nullptr || entry->instance == nullptr ||
                         entry->value == nullptr))
            return false;
        items[i] = {entry != nullptr ? entry->dataClass : nullptr, entry != nullptr ? entry->instance : nullptr, 0,
                    -1, entry != nullptr ? entry->value : nullptr};
    }
    list_.count = count;
    list_.items = count > 0 ? items : nullptr;
    return true;
}

void traceList(const dv_vuruz_data_t* data) {
    if (vuruzTrace == nullptr || vuruzTrace->level() < 9 || data == nullptr || data->items == nullptr) return;
    for (int i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        DVQLV_TRACE(9, "    %s - %s - %d - %s", item.class_name != nullptr ? item.class_name : "(null)",
                    item.instance_name != nullptr ? item.instance_name : "(null)", item.change_policy,
                    dvqlv_masked_value(item.value, item.value_length).c_str());
    }
}

std::string itemText(const dv_vuruz_data_t* data, const char* dataClass) {
    if (data == nullptr || data->items == nullptr) return "";
    for (int i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        // Incomplete items are passed over, so a later item of the same class can still match.
        if (item.class_name == nullptr || item.value == nullptr || std::strcmp(item.class_name, dataClass) != 0)
            continue;
        return item.value_length < 0 ? std::string(item.value)
                                     : std::string(item.value, static_cast<size_t>(item.value_length));
    }
    return "";
}

std::string itemTime(const dv_vuruz_data_t* data, const char* dataClass) {
    const std::string text = itemText(data, dataClass);
    if (text.empty()) return "";
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x3c" gives 60, as does "60". Text without leading
    // digits leaves end at the start and yields "".
    const long long seconds = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str()) return "";
    const std::time_t when = static_cast<std::time_t>(seconds);
    char buffer[64] = {};
    if (ctime_r(&when, buffer) == nullptr) return "";
    // ctime_r ends its text with a newline, which would break a line of output, so it is trimmed.
    std::string shown(buffer);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    return shown.substr(0, 49);
}

}  // namespace dvqlv
