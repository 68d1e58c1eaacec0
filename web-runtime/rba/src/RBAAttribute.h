// One XACML attribute being built: its id and data type (and those it was
// made with), and its values.
#ifndef RBA_RBAATTRIBUTE_H
#define RBA_RBAATTRIBUTE_H

#include <string>
#include <vector>

namespace rbatype {
// Data types as written after DataType=, quotes included.
inline const std::string kString = "\"http://www.w3.org/2001/XMLSchema#string\"";
inline const std::string kInteger = "\"http://www.w3.org/2001/XMLSchema#integer\"";
inline const std::string kBoolean = "\"http://www.w3.org/2001/XMLSchema#boolean\"";
inline const std::string kDouble = "\"http://www.w3.org/2001/XMLSchema#double\"";
inline const std::string kTime = "\"http://www.w3.org/2001/XMLSchema#time\"";
inline const std::string kDate = "\"http://www.w3.org/2001/XMLSchema#date\"";
inline const std::string kX500Name = "\"urn:oasis:names:tc:xacml:1.0:data-type:x500Name\"";
}  // namespace rbatype

// Keeps the original id and type beside the current ones, so an attribute can be renamed for the
// request while its first name stays available.
class RBAAttribute {
public:
    // Members are initialised in the order they are declared, so id_ and dataType_ are copied
    // before the parameters are moved into the old pair. Reordering the fields would copy from
    // strings already moved from.
    RBAAttribute(std::string id, std::string dataType)
        : id_(id), oldId_(std::move(id)), dataType_(dataType), oldDataType_(std::move(dataType)) {}

    void addValue(std::string value) { values_.push_back(std::move(value)); }
    // Changes only the current id; getOldID still returns the one given at construction.
    void setID(std::string id) { id_ = std::move(id); }
    void setDataType(std::string type) { dataType_ = std::move(type); }
    const std::string& getID() const { return id_; }
    const std::string& getOldID() const { return oldId_; }
    const std::string& getDataType() const { return dataType_; }
    const std::string& getOldDataType() const { return oldDataType_; }
    const std::vector<std::string>& getValues() const { return values_; }

private:
    std::string id_, oldId_, dataType_, oldDataType_;
    // Values keep the order in which they were added, and duplicates or empty texts are not
    // filtered here.
    std::vector<std::string> values_;
};

#endif
