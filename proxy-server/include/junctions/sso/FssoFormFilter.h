// The login-form filter: a plug-in of the generic HTML stage, the first
// stage of the private pipe that a forms sign-on exchange writes the back
// end's login page into. It finds the first form whose ACTION matches the
// login page's action pattern and records the form's action, its method,
// the page's base address and the form's hidden inputs (into the
// transaction's form input list). The page goes on to the next stage
// unchanged.
#ifndef JUNCTIONS_SSO_FSSOFORMFILTER_H
#define JUNCTIONS_SSO_FSSOFORMFILTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/filters/client_pipe.h"

class FssoFormInputList;
class FssoTransaction;

class FssoFormFilter {
  public:
    // Hidden inputs beyond this many distinct names are not recorded, so a
    // hostile page cannot make the request grow without limit.
    static constexpr std::size_t kMaxRecordedInputs = 1024;

    explicit FssoFormFilter(FssoTransaction* transaction) : transaction_(transaction) {}

    // What the generic stage reports of the page's tags of interest.
    void startTagBegin(const char* name, std::size_t length);
    void attribute(const char* name, const char* value, std::size_t length);
    void startTagDone();
    void endTagBegin(const char* name, std::size_t length);

    // 0 when a matching form was found, else the "no form" status.
    unsigned long getStatus() const;
    const std::optional<std::string>& method() const { return method_; }
    // The action to use: relative actions are put after the base address.
    std::string getAction() const;
    FssoFormInputList* getFormFields() const;

    // Character references of an attribute value decoded as the filter does.
    static std::string decodeAttribute(const std::string& raw);

  private:
    int headState_ = 0;  // 0 start, 2 after BASE, 1 after the HEAD end tag
    int formState_ = 0;  // 0 looking, 1 FORM tag, 2 in the form, 3 INPUT tag, 4 after it
    FssoTransaction* transaction_;
    std::optional<std::string> baseAddress_;
    std::optional<std::string> action_;
    std::optional<std::string> method_;
    std::optional<std::string> inputName_;
    std::optional<std::string> inputValue_;
    std::optional<std::string> inputType_;
};

// The stages of the private login-page pipe: the login-form stage in front
// of `next` (its clean-up frees the filter), and a stage that takes and
// discards everything that reaches it. Then the outcome of the login-form
// stage, read before the pipe is cleaned up.
void fsso_filter_pipe_init(client_pipe_s_t* stage, client_pipe_s_t* next,
                           FssoTransaction* transaction, unsigned long* status);
void null_pipe_init(client_pipe_s_t* stage, unsigned long* status);
unsigned long fsso_filter_get_status(client_pipe_s_t* stage);
// Null when the stage recorded no METHOD (or is no login-form stage).
const std::string* fsso_filter_get_method(client_pipe_s_t* stage);
// Null when the stage is no login-form stage.
std::optional<std::string> fsso_filter_get_action(client_pipe_s_t* stage);
FssoFormInputList* fsso_filter_get_form_fields(client_pipe_s_t* stage);

#endif
