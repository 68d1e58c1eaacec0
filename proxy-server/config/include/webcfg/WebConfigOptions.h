// One option of the configuration program's command line and the table of
// them, in the order they were entered.
#ifndef DVWEBCFG_WEBCONFIGOPTIONS_H
#define DVWEBCFG_WEBCONFIGOPTIONS_H

#include <memory>
#include <string>
#include <vector>

namespace webcfg {

class WebConfigOptions {
public:
    // numValues: 0 a switch, 1 one value, -1 every following word.
    WebConfigOptions(std::string name, int numValues, unsigned long help)
        : name_(std::move(name)), numValues_(numValues), help_(help) {}
    WebConfigOptions(std::string name, std::string defaultValue, int numValues, unsigned long help)
        : name_(std::move(name)), value_(std::move(defaultValue)), numValues_(numValues), help_(help), set_(1) {}
    ~WebConfigOptions();
    WebConfigOptions(const WebConfigOptions&) = delete;
    WebConfigOptions& operator=(const WebConfigOptions&) = delete;

    int compare(const WebConfigOptions& other) const { return name_.compare(other.name_); }
    const std::string& getCmdOption() const { return name_; }
    const std::string& getValue() const { return value_; }
    int getNumValues() const { return numValues_; }
    unsigned isSet() const { return set_; }
    void setOption() { set_ = 1; }
    void setValue(const std::string& value, bool fromCommandLine);
    // The value came from a word of the command line (not the response file).
    bool fromCommandLine() const { return fromCommandLine_; }
    void printHelp() const;

private:
    std::string name_;
    std::string value_;
    int numValues_;
    unsigned long help_;
    unsigned set_ = 0;
    bool fromCommandLine_ = false;
};

class OptionTable {
public:
    WebConfigOptions* add(const std::string& name, int numValues, unsigned long help);
    WebConfigOptions* find(const std::string& name) const;
    const std::vector<std::unique_ptr<WebConfigOptions>>& all() const { return options_; }

private:
    std::vector<std::unique_ptr<WebConfigOptions>> options_;
};

}  // namespace webcfg

#endif
