// The object types of the policy store by name. The store keeps a number;
// these are the codes this system gives the objects it makes and lists
// (the plug-in's object records, the object spaces the configuration
// programs make), so that an administrator writes "directory" where the
// store keeps 4. Any other number up to what the store reads back stays
// valid.
#include <strings.h>

#include <string>

#include "policyctl.h"

namespace policyctl {
namespace {

struct ObjectType {
    unsigned code;
    const char* name;
};

// Also in policyctl's usage text.
constexpr ObjectType kObjectTypes[] = {
    {0, "none"},           // no type: the plug-in's object spaces
    {2, "file"},           // a document tree's file
    {3, "program"},        // a file that runs
    {4, "directory"},      // a document tree's directory
    {5, "server"},         // a server's own protected object
    {10, "object-space"},  // the root of an object space ("/Management", "/Vortane")
    {16, "other"},         // any other object an administration service describes
};

// The store reads an object's type back as a number up to this.
constexpr unsigned kLargestType = 0xffff;

}  // namespace

unsigned objectTypeCode(const std::string& word) {
    for (const ObjectType& t : kObjectTypes)
        if (strcasecmp(word.c_str(), t.name) == 0) return t.code;
    if (!word.empty() && word.size() <= 5 &&
        word.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long code = std::stoul(word);
        if (code <= kLargestType) return static_cast<unsigned>(code);
    }
    std::string names;
    for (const ObjectType& t : kObjectTypes)
        names += std::string(names.empty() ? "" : ", ") + t.name;
    fail("bad object type '" + word + "' (a number from 0 to " + std::to_string(kLargestType) +
         ", or one of " + names + ")");
}

std::string objectTypeText(unsigned code) {
    for (const ObjectType& t : kObjectTypes)
        if (t.code == code) return std::to_string(code) + " (" + t.name + ")";
    return std::to_string(code);
}

}  // namespace policyctl
