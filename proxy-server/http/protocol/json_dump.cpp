// Trace dumps of JSON tokens, trees and look-up paths (level 9).
#include <string>

#include "http/json_parser.h"
#include "json_trace.h"

namespace {

// Renders a JSON tree as indented text for the trace, and lists tokens and path steps one trace
// call at a time. The tree functions recurse through appendValue, which picks the form by type,
// and they all append to one string owned by the public caller, so a whole tree goes out in a
// single call. The public functions test the trace level first and build nothing when dumps are
// off. The recursion has no limit of its own; for parsed trees the parser's nesting limit bounds
// it.
void appendValue(std::string& out, const _JSONVALUE* value, int indent);

void appendObject(std::string& out, const _JSONOBJECT* object, int indent) {
    if (object == nullptr) {
        out += "Input pObject is NULL";
        return;
    }
    out += "{\n";
    const _JSONNAMEVALUES* member = object->empty ? nullptr : object->members;
    for (; member != nullptr; member = member->next) {
        out.append(static_cast<size_t>(indent) + 2, ' ');
        out += member->name;
        out += " : ";
        appendValue(out, member->value, indent + 2);
        if (member->next != nullptr) out += ",\n";
    }
    // No line break follows the last member, so the padding and the brace land on its line: at
    // indent 0, members a = 1 and b = 2 end in "  b : 2}".
    out.append(static_cast<size_t>(indent), ' ');
    out += "}";
}

void appendArray(std::string& out, const _JSONARRAY* array, int indent) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    out += "\n" + pad + "  [\n";
    // A null array prints the same bare brackets as an empty one, whereas a null object gets a
    // message.
    const _JSONARRAYVALUE* element = array != nullptr && !array->empty ? array->head : nullptr;
    for (; element != nullptr; element = element->next) {
        out.append(static_cast<size_t>(indent) + 4, ' ');
        appendValue(out, element->value, indent + 4);
        if (element->next != nullptr) out += " ,\n";
    }
    out += "  " + pad + "]\n";
}

void appendValue(std::string& out, const _JSONVALUE* value, int indent) {
    if (value == nullptr) {
        out += "ERROR object value type is BAD";
        return;
    }
    switch (value->type) {
        case JSON_STRING:
        // Numbers are kept as the text they were read from, so both types print without
        // conversion.
        case JSON_NUMBER: out += static_cast<const char*>(value->value); break;
        case JSON_OBJECT: appendObject(out, static_cast<const _JSONOBJECT*>(value->value), indent); break;
        case JSON_ARRAY: appendArray(out, static_cast<const _JSONARRAY*>(value->value), indent); break;
        case JSON_TRUE: out += "true"; break;
        case JSON_FALSE: out += "false"; break;
        case JSON_NULL: out += "null"; break;
        default: out += "ERROR object value type is BAD"; break;
    }
}

// The text goes in as an argument, not as the format, because JSON data may contain percent signs.
void traceText(const std::string& text) { JSON_TRACE(kJsonTraceDump, "%s", text.c_str()); }

}  // namespace

void dumpTokens(const _TOKENS* tokens, int /*indent*/) {
    if (!JSON_TRACE_ON(kJsonTraceDump)) return;
    JSON_TRACE(kJsonTraceDump, "dumpTokens ...");
    for (; tokens != nullptr; tokens = tokens->next) {
        // Only these two kinds carry text; the tokeniser leaves the pointer null for the others.
        if (tokens->kind == JSON_TOKEN_STRING || tokens->kind == JSON_TOKEN_NUMBER) {
            JSON_TRACE(kJsonTraceDump, "%p Token, type[%s]  [%s]", static_cast<const void*>(tokens),
                       getTokenTypeString(tokens->kind), tokens->text);
        } else {
            JSON_TRACE(kJsonTraceDump, "%p Token, type[%s]", static_cast<const void*>(tokens),
                       getTokenTypeString(tokens->kind));
        }
    }
}

void dumpObject(const _JSONOBJECT* object, int indent) {
    if (!JSON_TRACE_ON(kJsonTraceDump)) return;
    std::string out;
    appendObject(out, object, indent);
    traceText(out);
}

void dumpArray(const _JSONARRAY* array, int indent) {
    if (!JSON_TRACE_ON(kJsonTraceDump)) return;
    std::string out;
    appendArray(out, array, indent);
    traceText(out);
}

void dumpValue(const _JSONVALUE* value, int indent) {
    if (!JSON_TRACE_ON(kJsonTraceDump)) return;
    std::string out;
    appendValue(out, value, indent);
    traceText(out);
}

void dumpDisectedName(const _NODENAME* steps, int /*indent*/) {
    if (!JSON_TRACE_ON(kJsonTraceDump)) return;
    for (; steps != nullptr; steps = steps->next) {
        if (steps->isName)
            JSON_TRACE(kJsonTraceDump, "%s: /%s", "dumpDisectedName", steps->name);
        else
            JSON_TRACE(kJsonTraceDump, "%s: /%d", "dumpDisectedName", steps->index);
    }
}
