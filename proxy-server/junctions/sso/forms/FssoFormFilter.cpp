#include "junctions/sso/FssoFormFilter.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "http/uri_encode.h"
#include "junctions/sso/FssoFormInput.h"
#include "junctions/sso/FssoFormInputList.h"
#include "junctions/sso/FssoLoginPage.h"
#include "junctions/sso/FssoTransaction.h"
#include "wwa_msgs.h"

namespace {
bool is(const std::string& name, const char* wanted) {
    return strcasecmp(name.c_str(), wanted) == 0;
}
}  // namespace

std::string FssoFormFilter::decodeAttribute(const std::string& raw) {
    static const struct {
        const char* entity;
        char byte;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            out.push_back(raw[i++]);
            continue;
        }
        bool named = false;
        for (const auto& entry : kNamed) {
            if (raw.compare(i, std::strlen(entry.entity), entry.entity) == 0) {
                out.push_back(entry.byte);
                i += std::strlen(entry.entity);
                named = true;
                break;
            }
        }
        if (named) continue;
        if (i + 1 < raw.size() && raw[i + 1] == '#') {
            std::size_t j = i + 2;
            unsigned int number = 0;
            while (j < raw.size() && std::isdigit(static_cast<unsigned char>(raw[j])) != 0) {
                // Only the low 8 bits are kept, so the sum may wrap freely.
                number = number * 10 + static_cast<unsigned int>(raw[j] - '0');
                ++j;
            }
            if (j < raw.size() && raw[j] == ';') ++j;
            const unsigned char byte = static_cast<unsigned char>(number & 0xffu);
            if (byte != 0 && j > i + 2) out.push_back(static_cast<char>(byte));
            i = j;
            continue;
        }
        out.push_back(raw[i++]);
    }
    return out;
}

void FssoFormFilter::onTag(const Tag& tag) {
    if (tag.end) {
        if (is(tag.name, "HEAD")) {
            headState_ = 1;
        } else if (is(tag.name, "FORM") && formState_ == 2) {
            formState_ = 4;
        }
        return;
    }
    if (is(tag.name, "BASE") && headState_ == 0) {
        headState_ = 2;
    } else if (is(tag.name, "FORM") && formState_ == 0) {
        formState_ = 1;
        action_.reset();
        method_.reset();
    } else if (is(tag.name, "INPUT") && formState_ == 2) {
        formState_ = 3;
    } else if (headState_ != 2) {
        return;  // not a tag the filter watches in this state
    }

    std::optional<std::string> inputName, inputValue, inputType;
    const bool baseTag = is(tag.name, "BASE");
    for (const auto& [name, raw] : tag.attributes) {
        if (headState_ == 2) {
            // Until the head ends, only the base address is recorded.
            if (baseTag && is(name, "HREF")) baseAddress_ = decodeAttribute(raw);
            continue;
        }
        if (formState_ == 1) {
            if (is(name, "ACTION")) action_ = decodeAttribute(raw);
            if (is(name, "METHOD")) method_ = decodeAttribute(raw);
        } else if (formState_ == 3) {
            if (is(name, "NAME")) inputName = decodeAttribute(raw);
            if (is(name, "VALUE")) inputValue = decodeAttribute(raw);
            if (is(name, "TYPE")) inputType = decodeAttribute(raw);
        }
    }

    if (formState_ == 1) {
        const FssoLoginPage* page = transaction_ != nullptr ? transaction_->loginPage() : nullptr;
        const std::string action = action_.value_or("");
        formState_ = page != nullptr && page->matchesAction(action.c_str()) ? 2 : 0;
    } else if (formState_ == 3) {
        if (inputType && is(*inputType, "HIDDEN") && transaction_ != nullptr) {
            FssoFormInputList& list = transaction_->formInputs();
            const std::string name = inputName.value_or("");
            if (list.size() < kMaxRecordedInputs || list.findFormInput(name.c_str()) != nullptr) {
                list.setFormInput(name, inputValue.value_or(""),
                                  FssoFormInput::ENC_UTF8 | FssoFormInput::ENC_FROM_PAGE);
            }
        }
        formState_ = 2;
    }
}

unsigned long FssoFormFilter::getStatus() const {
    return formState_ == 2 || formState_ == 4 ? 0 : QNFWA2016E;
}

std::string FssoFormFilter::getAction() const {
    // Action and method of a form that did not match are not used: the
    // credentials must never go to a form the configuration did not name.
    if (getStatus() != 0 || !action_) return std::string();
    const std::string& action = *action_;
    if (!baseAddress_ || !uri_is_partial(action.c_str()) || (!action.empty() && action[0] == '/')) {
        return action;
    }
    return *baseAddress_ + action;
}

FssoFormInputList* FssoFormFilter::getFormFields() const {
    return transaction_ != nullptr ? &transaction_->formInputs() : nullptr;
}

namespace {

void form_body(void* state, client_pipe_s_t* next, const char* data, uint64_t length, uint64_t* consumed,
               unsigned long* status) {
    static_cast<FssoFormFilter*>(state)->scan(data, length);
    *consumed = length;
    client_pipe_push_body(next, data, length, status);
}

void form_cleanup(void* state, unsigned char, unsigned long* status) {
    *status = 0;
    delete static_cast<FssoFormFilter*>(state);
}

void discard_body(void*, client_pipe_s_t*, const char*, uint64_t length, uint64_t* consumed,
                  unsigned long* status) {
    *status = 0;
    *consumed = length;
}

FssoFormFilter* form_filter_of(client_pipe_s_t* stage) {
    if (stage == nullptr || stage->push_body != form_body) return nullptr;
    return static_cast<FssoFormFilter*>(client_pipe_get_state(stage));
}

}  // namespace

void fsso_filter_pipe_init(client_pipe_s_t* stage, client_pipe_s_t* next,
                           FssoTransaction* transaction, unsigned long* status) {
    *status = 0;
    if (transaction == nullptr) {
        client_pipe_init(stage, next, nullptr, nullptr, nullptr, nullptr);
        *status = QNFWA2014E;
        return;
    }
    client_pipe_init(stage, next, new FssoFormFilter(transaction), nullptr, form_body, form_cleanup);
}

void null_pipe_init(client_pipe_s_t* stage, unsigned long* status) {
    *status = 0;
    client_pipe_init(stage, nullptr, nullptr, nullptr, discard_body, nullptr);
}

unsigned long fsso_filter_get_status(client_pipe_s_t* stage) {
    FssoFormFilter* filter = form_filter_of(stage);
    return filter != nullptr ? filter->getStatus() : QNFWA2014E;
}

const std::string* fsso_filter_get_method(client_pipe_s_t* stage) {
    FssoFormFilter* filter = form_filter_of(stage);
    if (filter == nullptr || filter->getStatus() != 0 || !filter->method()) return nullptr;
    return &*filter->method();
}

std::optional<std::string> fsso_filter_get_action(client_pipe_s_t* stage) {
    FssoFormFilter* filter = form_filter_of(stage);
    if (filter == nullptr) return std::nullopt;
    return filter->getAction();
}

FssoFormInputList* fsso_filter_get_form_fields(client_pipe_s_t* stage) {
    FssoFormFilter* filter = form_filter_of(stage);
    return filter != nullptr ? filter->getFormFields() : nullptr;
}
