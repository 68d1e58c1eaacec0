// One entry of a CGI program's environment: "name=value" in the local code
// page, made from a UTF-8 name and value. A pair whose text has no local
// form is empty and is left out of the environment.
#ifndef JUNCTIONS_ENVPAIR_H
#define JUNCTIONS_ENVPAIR_H

#include <string>
#include <vector>

class EnvPair {
  public:
    EnvPair(const char* name, const char* value);
    EnvPair(const EnvPair& other);
    EnvPair(EnvPair&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    EnvPair& operator=(const EnvPair& other) = delete;
    ~EnvPair();

    // Null when the conversion failed.
    const char* text() const { return text_; }

  private:
    char* text_ = nullptr;
};

// The environment of one CGI program, in the order the entries are added.
class EnvPairList {
  public:
    EnvPairList() { pairs_.reserve(50); }
    void add(const char* name, const char* value) { pairs_.emplace_back(name, value); }
    void add(const char* name, const std::string& value) { add(name, value.c_str()); }
    // A NULL-terminated array of the texts; valid while the list lives.
    std::vector<const char*> envp() const;
    // The value given to a name, or null (for tests and traces).
    const char* find(const char* name) const;

  private:
    std::vector<EnvPair> pairs_;
};

#endif
