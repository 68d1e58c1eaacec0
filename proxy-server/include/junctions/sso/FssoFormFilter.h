// The login-form filter: the first stage of the private pipe that a forms
// sign-on exchange writes the back end's login page into. It finds the first
// form whose ACTION matches the login page's action pattern and records the
// form's action, its method, the page's base address and the form's hidden
// inputs (into the transaction's form input list). Nothing is passed on.
#ifndef JUNCTIONS_SSO_FSSOFORMFILTER_H
#define JUNCTIONS_SSO_FSSOFORMFILTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "junctions/sso/FssoHtmlTagScanner.h"
#include "templates/clientpipe/client_pipe.h"

class FssoFormInputList;
class FssoTransaction;

class FssoFormFilter : public ClientFilter, private FssoHtmlTagScanner {
  public:
    // Hidden inputs beyond this many distinct names are not recorded, so a
    // hostile page cannot make the request grow without limit.
    static constexpr std::size_t kMaxRecordedInputs = 1024;

    FssoFormFilter(ClientFilter* next, FssoTransaction* transaction)
        : ClientFilter(next), transaction_(transaction) {}

    unsigned long filterHeaders(HTTPResponse* response) override;
    unsigned long write(const char* data, size_t length, size_t* taken) override;
    unsigned long flush() override { return 0; }
    void cleanup(bool abort, bool* mustClose) override;

    // 0 when a matching form was found, else the "no form" status.
    unsigned long getStatus() const;
    const std::optional<std::string>& method() const { return method_; }
    // The action to use: relative actions are put after the base address.
    std::string getAction() const;
    FssoFormInputList* getFormFields() const;

    // Character references of an attribute value decoded as the filter does.
    static std::string decodeAttribute(const std::string& raw);

  private:
    void onTag(const Tag& tag) override;

    int headState_ = 0;  // 0 start, 2 after BASE, 1 after the HEAD end tag
    int formState_ = 0;  // 0 looking, 1 FORM tag, 2 in the form, 3 INPUT tag, 4 after it
    FssoTransaction* transaction_;
    std::optional<std::string> baseAddress_;
    std::optional<std::string> action_;
    std::optional<std::string> method_;
};

// A stage that takes and discards everything that reaches it.
class FssoNullFilter : public ClientFilter {
  public:
    FssoNullFilter() : ClientFilter(nullptr) {}
    unsigned long filterHeaders(HTTPResponse*) override { return 0; }
    unsigned long write(const char*, size_t length, size_t* taken) override {
        *taken = length;
        return 0;
    }
    unsigned long flush() override { return 0; }
    void cleanup(bool, bool*) override {}
};

// Pipe set-up of the private login-page pipe and the outcome of its filter.
// `stage` receives the new stage (pushed on `pipe` when one is given).
void fsso_filter_pipe_init(client_pipe_s_t* pipe, ClientFilter* next,
                           FssoTransaction* transaction, ClientFilter** stage,
                           unsigned long* status);
void null_pipe_init(client_pipe_s_t* pipe, ClientFilter** stage, unsigned long* status);
unsigned long fsso_filter_get_status(ClientFilter* stage);
// Null when the stage recorded no METHOD (or is no login-form filter).
const std::string* fsso_filter_get_method(ClientFilter* stage);
// Null when the stage is no login-form filter.
std::optional<std::string> fsso_filter_get_action(ClientFilter* stage);
FssoFormInputList* fsso_filter_get_form_fields(ClientFilter* stage);

#endif
