#include "junctions/sso/FssoFormFilter.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "http/filters/genhtml_filter.h"
#include "http/filters/html_scan.h"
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

void FssoFormFilter::startTagBegin(const char* name, std::size_t length) {
    if (name == nullptr) return;
    const std::string tag(name, length);
    if (headState_ == 0 && is(tag, "BASE")) {
        headState_ = 2;
    } else if (formState_ == 0 && is(tag, "FORM")) {
        formState_ = 1;
        action_.reset();
        method_.reset();
    } else if (formState_ == 2 && is(tag, "INPUT")) {
        formState_ = 3;
        inputName_.reset();
        inputValue_.reset();
        inputType_.reset();
    }
}

void FssoFormFilter::attribute(const char* name, const char* value, std::size_t length) {
    if (name == nullptr) return;
    const std::string attr(name);
    if (headState_ == 2) {
        // Until the head ends, only the base address is recorded.
        if (is(attr, "HREF")) baseAddress_ = decodeAttribute(std::string(value, length));
        return;
    }
    if (formState_ == 1) {
        if (is(attr, "ACTION")) action_ = decodeAttribute(std::string(value, length));
        if (is(attr, "METHOD")) method_ = decodeAttribute(std::string(value, length));
    } else if (formState_ == 3) {
        if (is(attr, "NAME")) inputName_ = decodeAttribute(std::string(value, length));
        if (is(attr, "VALUE")) inputValue_ = decodeAttribute(std::string(value, length));
        if (is(attr, "TYPE")) inputType_ = decodeAttribute(std::string(value, length));
    }
}

void FssoFormFilter::startTagDone() {
    if (formState_ == 1) {
        const FssoLoginPage* page = transaction_ != nullptr ? transaction_->loginPage() : nullptr;
        const std::string action = action_.value_or("");
        formState_ = page != nullptr && page->matchesAction(action.c_str()) ? 2 : 0;
    } else if (formState_ == 3) {
        if (inputType_ && is(*inputType_, "HIDDEN") && transaction_ != nullptr) {
            FssoFormInputList& list = transaction_->formInputs();
            const std::string name = inputName_.value_or("");
            if (list.size() < kMaxRecordedInputs || list.findFormInput(name.c_str()) != nullptr) {
                list.setFormInput(name, inputValue_.value_or(""),
                                  FssoFormInput::ENC_UTF8 | FssoFormInput::ENC_FROM_PAGE);
            }
        }
        formState_ = 2;
    }
}

void FssoFormFilter::endTagBegin(const char* name, std::size_t length) {
    if (name == nullptr) return;
    const std::string tag(name, length);
    if (is(tag, "HEAD")) {
        headState_ = 1;
    } else if (formState_ == 2 && is(tag, "FORM")) {
        formState_ = 4;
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

// The callbacks of the login-form plug-in of the generic HTML stage.
FssoFormFilter* filterOf(void* pluginState) { return static_cast<FssoFormFilter*>(pluginState); }

void zfsso_plugin_start_tag_begin(void* pluginState, const char* name, unsigned long length) {
    filterOf(pluginState)->startTagBegin(name, length);
}

void zfsso_plugin_handle_attr(void* pluginState, const char* name, const expbuf_s_t* tag, unsigned long offset,
                              unsigned long length, unsigned long* status) {
    *status = 0;
    if (offset > tag->length || length > tag->length - offset) return;
    filterOf(pluginState)->attribute(name, tag->data + offset, length);
}

void zfsso_plugin_start_tag_done(void* pluginState) { filterOf(pluginState)->startTagDone(); }

void zfsso_plugin_end_tag_begin(void* pluginState, const char* name, unsigned long length) {
    filterOf(pluginState)->endTagBegin(name, length);
}

void zfsso_plugin_end_tag_done(void*) {}

void zfsso_plugin_cleanup(void* pluginState, unsigned char) { delete filterOf(pluginState); }

// The tags and attributes the login-form filter watches; built once.
html_tag_attribute_t form_tags() {
    static html_tag_attribute_t table = [] {
        html_tag_attribute_t t = nullptr;
        html_tag_attribute_create(&t);
        html_tag_attribute_add_map(&t, "FORM", "ACTION", nullptr);
        html_tag_attribute_add_map(&t, "FORM", "METHOD", nullptr);
        html_tag_attribute_add_map(&t, "/FORM", nullptr, nullptr);
        html_tag_attribute_add_map(&t, "INPUT", "TYPE", nullptr);
        html_tag_attribute_add_map(&t, "INPUT", "NAME", nullptr);
        html_tag_attribute_add_map(&t, "INPUT", "VALUE", nullptr);
        html_tag_attribute_add_map(&t, "HEAD", nullptr, nullptr);
        html_tag_attribute_add_map(&t, "/HEAD", nullptr, nullptr);
        html_tag_attribute_add_map(&t, "BASE", "HREF", nullptr);
        return t;
    }();
    return table;
}

void discard_body(void*, client_pipe_s_t*, const char*, uint64_t length, uint64_t* consumed,
                  unsigned long* status) {
    *status = 0;
    *consumed = length;
}

FssoFormFilter* form_filter_of(client_pipe_s_t* stage) {
    const genhtml_plugin_s_t* plugin = genhtml_filter_get_plugin(stage);
    if (plugin == nullptr || plugin->attribute != zfsso_plugin_handle_attr) return nullptr;
    return filterOf(plugin->pluginState);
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
    genhtml_plugin_s_t plugin{};
    plugin.attribute = zfsso_plugin_handle_attr;
    plugin.start_tag_begin = zfsso_plugin_start_tag_begin;
    plugin.start_tag_done = zfsso_plugin_start_tag_done;
    plugin.end_tag_begin = zfsso_plugin_end_tag_begin;
    plugin.end_tag_done = zfsso_plugin_end_tag_done;
    plugin.cleanup = zfsso_plugin_cleanup;
    plugin.pluginState = new FssoFormFilter(transaction);
    genhtml_filter_init(stage, next, form_tags(), &plugin, status);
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
