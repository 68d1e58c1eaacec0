// Look-up of values in a JSON tree by a path of "/"-separated steps: a
// member name in double quotes or a decimal array index.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "http/json_parser.h"
#include "json_trace.h"

namespace {

// Index steps are short numbers; anything this long is no index.
constexpr size_t kMaxIndexStep = 100;

// Zeroed memory matters here: a null next ends the list, isName 0 marks an index step, and a null
// name can be passed to free.
_NODENAME* newStep(const char* fn) {
    auto* step = static_cast<_NODENAME*>(std::calloc(1, sizeof(_NODENAME)));
    if (step == nullptr) JSON_TRACE(kJsonTraceError, "%s: ERROR: out of memory", fn);
    return step;
}

}  // namespace

// Splits a path into a list of steps that the caller releases with freeNodeName. For /"a"/2 the
// quoted name takes three bytes and leaves p on the second "/", then the digit runs to the end,
// giving name a and index 2. A null path and a malformed step both give null, and so does an empty
// path, which lacks the leading "/".
_NODENAME* disectName(const char* path) {
    static const char kFn[] = "disectName";
    if (path == nullptr) return nullptr;
    _NODENAME* head = nullptr;
    _NODENAME** tail = &head;
    const char* p = path;
    bool ok = true;
    do {
        if (*p != '/') {
            ok = false;
            break;
        }
        ++p;
        _NODENAME* step = newStep(kFn);
        if (step == nullptr) {
            ok = false;
            break;
        }
        *tail = step;
        // The step is already in the list before it is filled, so the clean-up at the end also
        // releases one whose parsing fails.
        tail = &step->next;
        if (*p == '"') {
            // Quoted names are measured up to their closing quote, so a "/" inside the quotes
            // belongs to the name and does not split the path.
            const long length = countStringBytes(p + 1);
            if (length < 0) {
                JSON_TRACE(kJsonTraceError, "%s: ERROR Can't find end of string", kFn);
                ok = false;
                break;
            }
            step->isName = 1;
            step->name = strndup(p + 1, static_cast<size_t>(length));
            if (step->name == nullptr) {
                ok = false;
                break;
            }
            // Skips the name and both quotes; what follows must be the end or the next step.
            p += length + 2;
            if (*p != '\0' && *p != '/') {
                ok = false;
                break;
            }
        } else {
            const char* end = std::strchr(p, '/');
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            // At most 99 characters pass, which leaves room for the NUL in digits.
            if (length >= kMaxIndexStep) {
                JSON_TRACE(kJsonTraceError, "%s: fails on parsing as an array index also", kFn);
                ok = false;
                break;
            }
            char digits[kMaxIndexStep];
            std::memcpy(digits, p, length);
            digits[length] = '\0';
            long index = 0;
            // A step without characters keeps index 0, so /"a"/ addresses the first element of
            // array a.
            if (length > 0) {
                char* used = nullptr;
                errno = 0;
                index = std::strtol(digits, &used, 10);
                // For "12x" strtol stops after two of the three characters, so used falls short
                // and the step is refused. The range test keeps the cast to int32_t from altering
                // the number where long is wider.
                if (used != digits + length || errno != 0 || index < INT32_MIN ||
                    index > INT32_MAX) {
                    JSON_TRACE(kJsonTraceError, "%s: ERROR index is not a number, strtol failed",
                               kFn);
                    ok = false;
                    break;
                }
            }
            step->index = static_cast<int32_t>(index);
            p += length;
        }
    } while (*p != '\0');
    if (!ok) {
        freeNodeName(head);
        return nullptr;
    }
    if (JSON_TRACE_ON(kJsonTraceDump)) dumpDisectedName(head, 0);
    return head;
}

void freeNodeName(_NODENAME* steps) {
    while (steps != nullptr) {
        _NODENAME* next = steps->next;
        std::free(steps->name);
        std::free(steps);
        steps = next;
    }
}

// Compares names byte for byte, case included. Members are in text order, so the first of several
// equal names wins. The result still belongs to the tree.
_JSONVALUE* findNameValue(const char* name, _JSONVALUE* value) {
    if (name == nullptr || value == nullptr) return nullptr;
    if (value->type != JSON_OBJECT) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR: Input JSONVALUE is NOT a JSON_OBJECT", "findNameValue");
        return nullptr;
    }
    auto* object = static_cast<_JSONOBJECT*>(value->value);
    if (object == nullptr || object->empty) return nullptr;
    for (_JSONNAMEVALUES* member = object->members; member != nullptr; member = member->next) {
        if (std::strcmp(member->name, name) == 0) return member->value;
    }
    return nullptr;
}

_JSONVALUE* findArrayValue(int32_t index, _JSONVALUE* value) {
    if (value == nullptr) return nullptr;
    if (value->type != JSON_ARRAY) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR input JSONVALUE is not a JSON ARRAY", "findArrayValue");
        return nullptr;
    }
    auto* array = static_cast<_JSONARRAY*>(value->value);
    if (array == nullptr || array->empty) return nullptr;
    _JSONARRAYVALUE* element = array->head;
    // Running off the end leaves element null: with two elements, index 2 follows both links and
    // finds nothing.
    for (int32_t i = 0; i < index && element != nullptr; ++i) element = element->next;
    return element != nullptr ? element->value : nullptr;
}

// Walks the steps from the root, feeding each result into the next look-up. The result points into
// the tree, so it must not be freed on its own and is valid only while the tree lives.
_JSONVALUE* findJSONValue(const char* path, _JSONOBJECT* root) {
    static const char kFn[] = "findJSONValue";
    if (root == nullptr) return nullptr;
    _NODENAME* steps = disectName(path);
    if (steps == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR: Failed to disect name", kFn);
        return nullptr;
    }
    // The root is an object, not a value: wrap it so that every step starts
    // from a value.
    _JSONVALUE rootValue{JSON_OBJECT, root};
    _JSONVALUE* current = &rootValue;
    for (_NODENAME* step = steps; step != nullptr && current != nullptr; step = step->next) {
        current = step->isName ? findNameValue(step->name, current)
                               : findArrayValue(step->index, current);
        if (current == nullptr)
            JSON_TRACE(kJsonTraceError, "%s: ERROR Couldn't find VALUE for current node", kFn);
    }
    freeNodeName(steps);
    // rootValue lives on this stack frame, so its address must not leave the function.
    return current != &rootValue ? current : nullptr;
}

// Returns a heap copy that outlives the tree and is released with freeNodeString. Objects and
// arrays have no text form here and give null, as does a failed look-up.
char* findNodeString(const char* path, _JSONOBJECT* root) {
    static const char kFn[] = "findNodeString";
    if (root == nullptr) return nullptr;
    _JSONVALUE* value = findJSONValue(path, root);
    if (value == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: Failed to find JSON value for node[%s]", kFn,
                   path != nullptr ? path : "");
        return nullptr;
    }
    const char* text = nullptr;
    switch (value->type) {
        case JSON_STRING:
        case JSON_NUMBER: text = static_cast<const char*>(value->value); break;
        case JSON_TRUE: text = "true"; break;
        case JSON_FALSE: text = "false"; break;
        // A JSON null yields the text "null", so callers can tell it from a missing value, which
        // yields a null pointer, but not from the string "null".
        case JSON_NULL: text = "null"; break;
        default:
            JSON_TRACE(kJsonTraceError, "%s: Can't return a string for JSON value of type[%d]", kFn,
                       value->type);
            return nullptr;
    }
    return strdup(text);
}

// Takes the address of the caller's pointer so it can be reset; a second call then frees null,
// which does nothing.
void freeNodeString(char** text) {
    if (text == nullptr) return;
    std::free(*text);
    *text = nullptr;
}
