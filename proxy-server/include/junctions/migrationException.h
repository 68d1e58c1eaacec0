// The failure of a junction file operation: a printf format with one "%s",
// the value for it and the operation that failed. Raised inside the junction
// file layer and turned into status codes at its interfaces.
#ifndef JUNCTIONS_MIGRATIONEXCEPTION_H
#define JUNCTIONS_MIGRATIONEXCEPTION_H

#include <exception>
#include <string>

class migrationException_ : public std::exception {
  public:
    migrationException_(std::string format, std::string insert, std::string place);

    const std::string& getFormat() const { return format_; }
    const std::string& getInsert() const { return insert_; }
    const std::string& getPlace() const { return place_; }
    // The format filled with the insert, then the place.
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string format_;
    std::string insert_;
    std::string place_;
    std::string text_;
};

#endif
