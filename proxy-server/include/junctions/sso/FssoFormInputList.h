// The inputs of one login form, in order: the page's hidden inputs and then
// the configured arguments, which replace an input of the same name.
#ifndef JUNCTIONS_SSO_FSSOFORMINPUTLIST_H
#define JUNCTIONS_SSO_FSSOFORMINPUTLIST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "junctions/sso/FssoFormInput.h"

class FssoFormInputList {
  public:
    FssoFormInputList() { inputs_.reserve(10); }

    // Takes ownership; a null input is ignored.
    void addFormInput(FssoFormInput* input);
    // The first input whose UTF-8 name is exactly `name`, or null.
    FssoFormInput* findFormInput(const char* name) const;
    // Gives the named input the value and flags, or appends a new input.
    void setFormInput(const std::string& name, const std::string& value, uint32_t flags);

    const std::vector<std::unique_ptr<FssoFormInput>>& inputs() const { return inputs_; }
    size_t size() const { return inputs_.size(); }

  private:
    std::vector<std::unique_ptr<FssoFormInput>> inputs_;
};

#endif
