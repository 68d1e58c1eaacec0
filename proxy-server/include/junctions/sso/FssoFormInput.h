// One name/value pair of a login form: a hidden input of the back end's
// page or a configured argument. The texts are kept as supplied; the flags
// say how they are encoded so they can be turned into UTF-8 or into the
// form-urlencoded transport text of the authentication request.
#ifndef JUNCTIONS_SSO_FSSOFORMINPUT_H
#define JUNCTIONS_SSO_FSSOFORMINPUT_H

#include <cstdint>
#include <string>

class FssoFormInput {
  public:
    static constexpr uint32_t ENC_UTF8 = 1;        // texts are UTF-8, else local code page
    static constexpr uint32_t ENC_URLENCODED = 2;  // texts are URL-encoded
    static constexpr uint32_t ENC_FROM_PAGE = 4;   // recorded from the login page

    FssoFormInput(std::string name, std::string value, uint32_t encodingFlags)
        : name_(std::move(name)), value_(std::move(value)), encodingFlags_(encodingFlags) {}

    void setValue(std::string value) { value_ = std::move(value); }
    void setEncodingFlags(uint32_t flags) { encodingFlags_ = flags; }

    // New texts the caller frees (free()), or null when the text cannot be
    // converted.
    char* getUTF8Name() const { return convert2UTF8(name_); }
    char* getUTF8Value() const { return convert2UTF8(value_); }
    char* getTransportName() const { return convert2transport(name_); }
    char* getTransportValue() const { return convert2transport(value_); }

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    uint32_t encodingFlags() const { return encodingFlags_; }

  private:
    char* convert2UTF8(const std::string& text) const;
    char* convert2transport(const std::string& text) const;

    std::string name_;
    std::string value_;
    uint32_t encodingFlags_;
};

#endif
