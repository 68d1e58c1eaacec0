// Stanza-file properties over the file's lines. Protected values go to the
// administration API's secrets file beside the configuration file, never
// into the file itself.
#include "zfc/ZStanzaFileProperties.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv/kv_safe_replacement.h"
#include "ytadmin.h"

namespace {

// The characters are cast to unsigned char because isspace is undefined for negative values, which
// bytes above 127 can be. Text of blanks only gives an empty string.
std::string trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Blanks around the line and inside the brackets do not count: " [ a ] " is the header of "a".
// "[a] # note" is no header, since its last character is not "]". The name is written only when
// the answer is true.
bool isHeader(const std::string& line, std::string* name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name != nullptr) *name = trim(t.substr(1, t.size() - 2));
    return true;
}

// A local administration context for one call.
struct AdminContext {
    // A failed creation leaves context null, so whoever makes an AdminContext tests the pointer
    // before using it.
    AdminContext() {
        ytadmin_response* response = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response);
        ytadmin_free(response);
    }
    ~AdminContext() {
        if (context == nullptr) return;
        // The context is deleted through the API first, which still needs the pointer, and only
        // then is its memory freed.
        ytadmin_response* response = nullptr;
        ytadmin_context_delete(context, &response);
        ytadmin_free(response);
        ytadmin_free(context);
    }
    ytadmin_context* context = nullptr;
};

class StanzaFactory : public ZPropertiesFactory_7_0_0 {
public:
    std::unique_ptr<ZProperties_7_0_0> create(const std::string& path) const override {
        auto properties = std::make_unique<ZStanzaFileProperties_7_0_0>();
        // Loads without checks, so repeated stanzas and malformed lines are accepted here. An
        // exception from load passes to the caller, and the half-made object is freed.
        properties->load(path);
        return properties;
    }
};

}  // namespace

// C callers see this type only as a pointer; zstzPropOpen_7_0_0 makes it and zstzPropClose_7_0_0
// deletes it.
struct zstzPropHandle_7_0_0 {
    ZStanzaFileProperties_7_0_0 properties;
};

ZMessageService_7_0_0& ZMessageService_7_0_0::messageService() {
    static ZMessageService_7_0_0 service;
    return service;
}

void ZMessageService_7_0_0::report(const ZException_7_0_0& exception) {
    fprintf(stderr, "%s\n", exception.what());
    fflush(stderr);
}

std::unique_ptr<ZProperties_7_0_0> ZProperties_7_0_0::getPropertiesFor(const std::string& path,
                                                                      const ZPropertiesFactory_7_0_0& factory, int) {
    return factory.create(path);
}

const ZPropertiesFactory_7_0_0& ZStanzaFileProperties_7_0_0::getFactory() {
    static const StanzaFactory factory;
    return factory;
}

std::unique_ptr<ZProperties_7_0_0> KVStanzaFileProperties::getRegisteredPropertiesFor(const std::string& path, int) {
    return ZProperties_7_0_0::getPropertiesFor(path, ZStanzaFileProperties_7_0_0::getFactory(), 0);
}

void ZStanzaFileProperties_7_0_0::load(const std::string& path, unsigned checks) {
    // The stream itself gives no reason for a failed open, so errno is cleared here and read
    // afterwards; if it is still 0, EIO stands in, so that the exception carries a real error
    // number.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno != 0 ? errno : EIO;
        throw ZIOException_7_0_0("The stanza file " + path + " could not be read: " + std::strerror(error), error,
                                 __FILE__, __LINE__);
    }
    std::vector<std::string> lines;
    // Each stanza header seen so far, with the line it stands on: a repeat
    // is reported with both lines, so that the administrator finds both.
    std::vector<std::pair<std::string, long>> seen;
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        // Lines are held without the carriage return of a CRLF ending, and store ends each of them
        // with a plain newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const long number = static_cast<long>(lines.size() + 1);
        if ((checks & kRefuseDuplicateStanzas) != 0 && isHeader(line, &name)) {
            for (const auto& [before, at] : seen) {
                if (before == name)
                    throw ZInvalidDataException_7_0_0(
                        "The stanza [" + name + "] of " + path + " appears twice (lines " + std::to_string(at) +
                            " and " + std::to_string(number) + ").",
                        number, "the stanza [" + name + "] of line " + std::to_string(at) + " begins again",
                        __FILE__, __LINE__);
            }
            seen.emplace_back(name, number);
        }
        // Accepted are blank lines, "#" lines, headers and entries with a key. "[a = 1" is refused
        // although it holds "=", because a line that starts with "[" must be a whole header; "= 5"
        // is refused for its empty key.
        if ((checks & kRefuseMalformedLines) != 0) {
            const std::string t = trim(line);
            std::string k;
            std::string v;
            if (!(t.empty() || t[0] == '#' || isHeader(t, nullptr) || (t[0] != '[' && entryOf(t, k, v) && !k.empty())))
                throw ZInvalidDataException_7_0_0(
                    "Error in stanza file " + path + " on line " + std::to_string(number) + ": " + line, number, line,
                    __FILE__, __LINE__);
        }
        lines.push_back(line);
    }
    // The loop ends at the end of the file and on a read error alike; without this test a file
    // read in part would pass for the whole one and could later be stored over it.
    if (in.bad()) throw ZIOException_7_0_0("The stanza file " + path + " could not be read.", EIO, __FILE__, __LINE__);
    // The last step that reads anything. The members are replaced only after it, which is how a
    // failed load leaves the earlier contents in place.
    std::vector<Protected> secrets = loadProtected(path);
    path_ = path;
    lines_ = std::move(lines);
    protected_ = std::move(secrets);
}

std::vector<ZStanzaFileProperties_7_0_0::Protected> ZStanzaFileProperties_7_0_0::loadProtected(
    const std::string& path) {
    std::vector<Protected> found;
    AdminContext admin;
    if (admin.context == nullptr) throw ZIOException_7_0_0("No administration context.", ENOMEM);
    unsigned long count = 0;
    char** stanzas = nullptr;
    char** keys = nullptr;
    ytadmin_response* response = nullptr;
    const int listed = ytadmin_cfg_listentries(admin.context, path.c_str(), &count, &stanzas, &keys, &response);
    // Message and code are copied out here because the response is freed before the exception is
    // made.
    std::string why = response != nullptr && ytadmin_response_getcount(response) > 0
                          ? ytadmin_response_getmessage(response, 0)
                          : "";
    const int code = response != nullptr && ytadmin_response_getcount(response) > 0
                         ? static_cast<int>(ytadmin_response_getcode(response, 0))
                         : EIO;
    ytadmin_free(response);
    if (!listed) throw ZIOException_7_0_0("The protected values of " + path + " could not be read: " + why, code);
    for (unsigned long i = 0; i < count; ++i) {
        Protected entry{stanzas[i], keys[i], {}, false};
        unsigned long n = 0;
        char** values = nullptr;
        response = nullptr;
        if (ytadmin_cfg_getvalue(admin.context, path.c_str(), stanzas[i], keys[i], &n, &values, &response)) {
            for (unsigned long j = 0; j < n; ++j) {
                entry.values.emplace_back(values[j]);
                // The values are secrets: do not leave them in freed memory.
                volatile char* wipe = values[j];
                for (size_t c = 0; wipe[c] != '\0'; ++c) wipe[c] = 0;
                ytadmin_free(values[j]);
            }
        }
        ytadmin_free(values);
        ytadmin_free(response);
        // An entry without values is not kept, since an empty list is this class's mark for a
        // removed value.
        if (!entry.values.empty()) found.push_back(std::move(entry));
    }
    for (unsigned long i = 0; i < count; ++i) {
        ytadmin_free(stanzas[i]);
        ytadmin_free(keys[i]);
    }
    ytadmin_free(stanzas);
    ytadmin_free(keys);
    return found;
}

// An entry whose values were removed stays in protected_ until the object goes or loads again, so
// that store can pass the removal on. It counts as absent here, and a non-null result therefore
// has at least one value.
const ZStanzaFileProperties_7_0_0::Protected* ZStanzaFileProperties_7_0_0::findProtected(
    const std::string& stanza, const std::string& key) const {
    for (const Protected& p : protected_)
        if (p.stanza == stanza && p.key == key) return p.values.empty() ? nullptr : &p;
    return nullptr;
}

// Unlike findProtected, this also returns entries emptied by a removal and creates one when there
// is none. The reference holds only until the next entry is added, because protected_ may then
// move its elements.
ZStanzaFileProperties_7_0_0::Protected& ZStanzaFileProperties_7_0_0::protectedEntry(const std::string& stanza,
                                                                                    const std::string& key) {
    for (Protected& p : protected_)
        if (p.stanza == stanza && p.key == key) return p;
    protected_.push_back({stanza, key, {}, false});
    return protected_.back();
}

// Finds the first header of that name only, so in a file that repeats a stanza the entry methods
// work on its first block. For a header at index 4 followed by two lines and another header, begin
// is 5 and end is 7. Inserting or erasing lines makes the range stale.
bool ZStanzaFileProperties_7_0_0::stanzaRange(const std::string& stanza, size_t& begin, size_t& end) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!isHeader(lines_[i], &name) || name != stanza) continue;
        begin = i + 1;
        end = begin;
        while (end < lines_.size() && !isHeader(lines_[end], nullptr)) ++end;
        return true;
    }
    return false;
}

// Splits at the first "=", so "a = b = c" gives key "a" and value "b = c". A line such as "[x=y]"
// would also split; callers keep headers out, either by walking a stanzaRange or by testing for
// "[" first. The key may come out empty.
bool ZStanzaFileProperties_7_0_0::entryOf(const std::string& line, std::string& key, std::string& value) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') return false;
    const size_t equals = t.find('=');
    if (equals == std::string::npos) return false;
    key = trim(t.substr(0, equals));
    value = trim(t.substr(equals + 1));
    return true;
}

std::vector<std::string> ZStanzaFileProperties_7_0_0::stanzaNames() const {
    std::vector<std::string> names;
    // A linear search rather than a set, because the names must keep the order in which they are
    // met.
    auto known = [&](const std::string& name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    std::string name;
    for (const std::string& line : lines_)
        if (isHeader(line, &name) && !known(name)) names.push_back(name);
    // Emptied entries are passed over, so a stanza whose protected values were all removed is not
    // listed on their account.
    for (const Protected& p : protected_)
        if (!p.values.empty() && !known(p.stanza)) names.push_back(p.stanza);
    return names;
}

std::vector<ZStanzaEntry_7_0_0> ZStanzaFileProperties_7_0_0::entries(const std::string& stanza) const {
    std::vector<ZStanzaEntry_7_0_0> out;
    // The pointer goes into out and is stale after the next push_back, which is why the loop below
    // takes e again from out.back().
    auto find = [&](const std::string& key) -> ZStanzaEntry_7_0_0* {
        for (ZStanzaEntry_7_0_0& e : out)
            if (e.name == key) return &e;
        return nullptr;
    };
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i) {
            if (!entryOf(lines_[i], k, v)) continue;
            ZStanzaEntry_7_0_0* e = find(k);
            if (e == nullptr) {
                // Looked up once, at the key's first line. When the key has protected values,
                // those are the entry's values and the text on its lines is ignored, the same
                // preference getString has.
                const Protected* p = findProtected(stanza, k);
                out.push_back({k, {}, getEntryComment(stanza, k), p != nullptr});
                e = &out.back();
                if (p != nullptr) e->values = p->values;
            }
            if (!e->obfuscated) e->values.push_back(v);
        }
    }
    // Keys met in the file are skipped, as they already carry their protected values. The others
    // have no line, hence no comment either.
    for (const Protected& p : protected_)
        if (p.stanza == stanza && !p.values.empty() && find(p.key) == nullptr)
            out.push_back({p.key, p.values, "", true});
    return out;
}

bool ZStanzaFileProperties_7_0_0::isObfuscated(const std::string& stanza, const std::string& key) const {
    return findProtected(stanza, key) != nullptr;
}

std::string ZStanzaFileProperties_7_0_0::getEntryComment(const std::string& stanza, const std::string& key) const {
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) return {};
    std::string k;
    std::string v;
    for (size_t i = begin; i < end; ++i) {
        if (!entryOf(lines_[i], k, v) || k != key) continue;
        // Walks up over the unbroken run of "#" lines. A blank line or another entry ends the run,
        // and begin keeps it from passing the stanza's header. With "# x", a blank line, "# y" and
        // then the entry, the result is "# y" alone.
        size_t first = i;
        while (first > begin && !trim(lines_[first - 1]).empty() && trim(lines_[first - 1])[0] == '#') --first;
        std::string comment;
        for (size_t c = first; c < i; ++c) {
            if (!comment.empty()) comment += "\n";
            comment += trim(lines_[c]);
        }
        return comment;
    }
    return {};
}

bool ZStanzaFileProperties_7_0_0::keyExists(const std::string& stanza, const std::string& key) const {
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i)
            if (entryOf(lines_[i], k, v) && k == key) return true;
    }
    return findProtected(stanza, key) != nullptr;
}

std::string ZStanzaFileProperties_7_0_0::getString(const std::string& stanza, const std::string& key) const {
    // Protected values take precedence over a line of the same key. front() needs no test, since
    // findProtected returns no entry with an empty list.
    if (const Protected* p = findProtected(stanza, key)) return p->values.front();
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i)
            if (entryOf(lines_[i], k, v) && k == key) return v;
    }
    return {};
}

std::vector<std::string> ZStanzaFileProperties_7_0_0::getValues(const std::string& stanza,
                                                                const std::string& key) const {
    std::vector<std::string> values;
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i)
            if (entryOf(lines_[i], k, v) && k == key) values.push_back(v);
    }
    // Plain lines win here: the protected value is consulted only when the key has no line in the
    // stanza.
    if (!values.empty()) return values;
    // A protected value has no line in the file.
    std::string protectedValue = getString(stanza, key);
    if (!protectedValue.empty()) values.push_back(std::move(protectedValue));
    return values;
}

void ZStanzaFileProperties_7_0_0::removeKey(const std::string& stanza, const std::string& key) {
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) return;
    std::string k;
    std::string v;
    // Goes from the last line to the first, so that an erase shifts only lines already visited.
    // Forwards, the line after an erased one would be skipped and end would be too large. Comment
    // lines above the key stay.
    for (size_t i = end; i-- > begin;)
        if (entryOf(lines_[i], k, v) && k == key) lines_.erase(lines_.begin() + static_cast<long>(i));
}

void ZStanzaFileProperties_7_0_0::setPlain(const std::string& stanza, const std::string& key,
                                           const std::string& value) {
    size_t begin = 0;
    size_t end = 0;
    const std::string line = key + " = " + value;
    if (!stanzaRange(stanza, begin, end)) {
        // Keeps one blank line between the new stanza and what precedes it, unless the file is
        // empty or already ends in a blank line.
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.push_back("");
        lines_.push_back("[" + stanza + "]");
        lines_.push_back(line);
        return;
    }
    std::string k;
    std::string v;
    // Where a new key goes: right after the last entry, or right below the header when there is
    // none. For a stanza of "a = 1" at index 1 and a blank line at index 2, this ends as 2, so the
    // new line lands before the blank one.
    size_t lastEntry = begin;
    size_t at = std::string::npos;
    for (size_t i = begin; i < end; ++i) {
        if (!entryOf(lines_[i], k, v)) continue;
        if (k == key) {
            if (at == std::string::npos) {
                // The first occurrence is rewritten where it stands, which keeps its place and the
                // comments above it.
                at = i;
                lines_[i] = line;
            }
            continue;
        }
        lastEntry = i + 1;
    }
    if (at != std::string::npos) {
        // The first line takes the value; later lines of the key go.
        for (size_t i = end; i-- > at + 1;)
            if (entryOf(lines_[i], k, v) && k == key) lines_.erase(lines_.begin() + static_cast<long>(i));
        return;
    }
    lines_.insert(lines_.begin() + static_cast<long>(lastEntry), line);
}

void ZStanzaFileProperties_7_0_0::setValue(const std::string& stanza, const std::string& key,
                                           const std::string& value, bool obfuscated) {
    // The reference stays good through this method, because removeKey and setPlain touch lines_
    // only.
    Protected& p = protectedEntry(stanza, key);
    if (obfuscated) {
        removeKey(stanza, key);
        p.values = {value};
        p.changed = true;
        return;
    }
    // Marked as changed only when there was a protected value to remove. Setting a plain value for
    // a key that never had one leaves the secrets file out of the next store.
    if (!p.values.empty()) {
        p.values.clear();
        p.changed = true;
    }
    setPlain(stanza, key, value);
}

void ZStanzaFileProperties_7_0_0::addValue(const std::string& stanza, const std::string& key,
                                           const std::string& value, bool obfuscated) {
    if (obfuscated) {
        Protected& p = protectedEntry(stanza, key);
        p.values.push_back(value);
        p.changed = true;
        return;
    }
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) {
        // With no stanza there is nothing to add to, and setPlain makes the header together with
        // the first line.
        setPlain(stanza, key, value);
        return;
    }
    std::string k;
    std::string v;
    size_t after = std::string::npos;
    size_t lastEntry = begin;
    for (size_t i = begin; i < end; ++i) {
        if (!entryOf(lines_[i], k, v)) continue;
        if (k == key) after = i + 1;
        lastEntry = i + 1;
    }
    // With "a = 1" at index 1 and "b = 2" at index 2, another value of "a" goes to index 2, next
    // to its first one, while a value of a new key "c" goes to index 3, after the last entry.
    lines_.insert(lines_.begin() + static_cast<long>(after != std::string::npos ? after : lastEntry),
                  key + " = " + value);
}

void ZStanzaFileProperties_7_0_0::addEntryComment(const std::string& stanza, const std::string& key,
                                                  const std::string& text) {
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) return;
    std::string k;
    std::string v;
    for (size_t i = begin; i < end; ++i) {
        if (entryOf(lines_[i], k, v) && k == key) {
            // Inserted between the entry and any comments already above it, so repeated calls
            // leave their texts in call order. The method must return at once: the insert has
            // moved the entry down, and going on would meet it again.
            lines_.insert(lines_.begin() + static_cast<long>(i), "#" + text);
            return;
        }
    }
}

bool ZStanzaFileProperties_7_0_0::stanzaExists(const std::string& stanza) const {
    size_t begin = 0;
    size_t end = 0;
    return stanzaRange(stanza, begin, end);
}

void ZStanzaFileProperties_7_0_0::addStanza(const std::string& stanza) {
    if (stanzaExists(stanza)) return;
    if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.push_back("");
    lines_.push_back("[" + stanza + "]");
}

void ZStanzaFileProperties_7_0_0::addStanzaComment(const std::string& stanza, const std::string& text) {
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) return;
    // After the last line that is not blank, so that the stanza's trailing
    // blank lines still separate it from the next one.
    size_t at = end;
    while (at > begin && trim(lines_[at - 1]).empty()) --at;
    // For a stanza with "a = 1" at index 5 and a blank line at index 6, the comment goes to index
    // 6. In a stanza without other text it lands right below the header.
    lines_.insert(lines_.begin() + static_cast<long>(at), "#" + text);
}

// The line falls within the range of the file's last stanza, if it has one, and goes when that
// stanza is removed.
void ZStanzaFileProperties_7_0_0::addFileComment(const std::string& text) { lines_.push_back("#" + text); }

void ZStanzaFileProperties_7_0_0::deleteEntry(const std::string& stanza, const std::string& key) {
    removeKey(stanza, key);
    // Asked first because protectedEntry would create an entry for a key that has none. The
    // emptied entry is kept, marked as changed, so that store removes the value from the secrets
    // file.
    if (findProtected(stanza, key) != nullptr) {
        Protected& p = protectedEntry(stanza, key);
        if (!p.values.empty()) {
            p.values.clear();
            p.changed = true;
        }
    }
}

void ZStanzaFileProperties_7_0_0::setString(const std::string& stanza, const std::string& key,
                                            const std::string& value, int protect) {
    // Only load sets path_, so an object that was never loaded refuses a protected value here.
    if (protect != 0 && path_.empty()) throw ZException_7_0_0("A protected value needs the file it belongs to.");
    setValue(stanza, key, value, protect != 0);
}

void ZStanzaFileProperties_7_0_0::setInt(const std::string& stanza, const std::string& key, long value) {
    setString(stanza, key, std::to_string(value), 0);
}

void ZStanzaFileProperties_7_0_0::removeStanza(const std::string& stanza) {
    size_t begin = 0;
    size_t end = 0;
    // begin is the line after the header, so begin - 1 takes the header too. The range is looked
    // up anew on each pass, since the erase has moved the lines, and the loop goes on until no
    // repeated header of the name is left.
    while (stanzaRange(stanza, begin, end))
        lines_.erase(lines_.begin() + static_cast<long>(begin - 1), lines_.begin() + static_cast<long>(end));
}

void ZStanzaFileProperties_7_0_0::store(const std::string& path) {
    // The protected values first: a file that names no line for a key whose
    // value did not reach the secrets file would lose it.
    bool anyChanged = false;
    // Without protected changes no administration context is made, and a store of plain edits does
    // not depend on that API.
    for (const Protected& p : protected_) anyChanged = anyChanged || p.changed;
    if (anyChanged) {
        AdminContext admin;
        if (admin.context == nullptr) throw ZIOException_7_0_0("No administration context.", ENOMEM);
        for (Protected& p : protected_) {
            if (!p.changed) continue;
            ytadmin_response* response = nullptr;
            int ok = p.values.empty()
                         ? ytadmin_cfg_removevalue(admin.context, path.c_str(), p.stanza.c_str(), p.key.c_str(),
                                                   &response)
                         : ytadmin_cfg_setvalue(admin.context, path.c_str(), p.stanza.c_str(), p.key.c_str(),
                                                p.values.front().c_str(), &response);
            // The first value went in by the call above and the rest are added in order. The first
            // failure ends the loop and keeps its response for the message below.
            for (size_t i = 1; ok && i < p.values.size(); ++i) {
                // Freed before the pointer is reused, otherwise the response of the previous call
                // would leak.
                ytadmin_free(response);
                response = nullptr;
                ok = ytadmin_cfg_addvalue(admin.context, path.c_str(), p.stanza.c_str(), p.key.c_str(),
                                          p.values[i].c_str(), &response);
            }
            const bool said = response != nullptr && ytadmin_response_getcount(response) > 0;
            const std::string why = said ? ytadmin_response_getmessage(response, 0) : "";
            const int code = said ? static_cast<int>(ytadmin_response_getcode(response, 0)) : EIO;
            ytadmin_free(response);
            if (!ok)
                throw ZIOException_7_0_0(
                    "The protected value " + p.stanza + "/" + p.key + " could not be stored: " + why, code);
            // Cleared entry by entry, so that after an exception a second store skips the values
            // already written and starts again with the one that failed. The configuration file is
            // not touched until all of them are through.
            p.changed = false;
        }
    }
    std::ostringstream text;
    // Every line gets a newline, the last one too, even when the file that was read did not end in
    // one.
    for (const std::string& line : lines_) text << line << '\n';
    const std::string data = text.str();
    // The configuration's directory may be the daemon's account's, and the
    // configuration programs write it as root: the new file is made there
    // without following a link the account planted on the way, keeps the
    // owner and mode of the file the name held (never of where a link
    // leads), and the rename replaces a link instead of writing through it.
    KvSafeReplacement file;
    int err = file.open(path, 0600);
    if (err != 0)
        throw ZIOException_7_0_0("The stanza file " + path + " could not be written: " + std::strerror(err), err,
                                 __FILE__, __LINE__);
    // Owner before mode, because changing the owner can clear the set-id bits that the mode
    // restores. Failures of both are ignored: a caller without the right to change the owner can
    // still store. Without a previous file the new one keeps mode 0600.
    if (const struct stat* old = file.previous()) {
        (void)!fchown(file.fd(), old->st_uid, old->st_gid);
        (void)!fchmod(file.fd(), old->st_mode & 07777);
    }
    err = file.write(data);
    // Commit runs only after a complete write, so a full disk does not put a truncated file in
    // place of the old one.
    if (err == 0) err = file.commit();
    if (err != 0)
        throw ZIOException_7_0_0("The stanza file " + path + " could not be written: " + std::strerror(err), err,
                                 __FILE__, __LINE__);
}

extern "C" unsigned long zstzPropOpen_7_0_0(zstzPropHandle_7_0_0_t* handle, const char* path, int) {
    if (handle == nullptr || path == nullptr) return EINVAL;
    *handle = nullptr;
    // Held by a unique_ptr until load has succeeded; on the error returns below it is freed and
    // the caller's handle stays null.
    auto opened = std::make_unique<zstzPropHandle_7_0_0>();
    try {
        opened->properties.load(path);
    } catch (const ZIOException_7_0_0& e) {
        // A zero error number would read as success to the C caller, so EIO takes its place.
        return e.errnum() != 0 ? static_cast<unsigned long>(e.errnum()) : EIO;
    } catch (const ZException_7_0_0&) {
        return EIO;
    }
    *handle = opened.release();
    return 0;
}

extern "C" unsigned long zstzPropRemoveStanza_7_0_0(zstzPropHandle_7_0_0_t handle, const char* stanza) {
    if (handle == nullptr || stanza == nullptr) return EINVAL;
    // Changes the object in memory only; the file keeps the stanza until zstzPropStore_7_0_0 is
    // called.
    handle->properties.removeStanza(stanza);
    return 0;
}

extern "C" unsigned long zstzPropStore_7_0_0(zstzPropHandle_7_0_0_t handle, const char* path) {
    if (handle == nullptr || path == nullptr) return EINVAL;
    try {
        handle->properties.store(path);
    } catch (const ZException_7_0_0&) {
        // The exception must not cross into C code. Its own error number is not passed on, so each
        // failure it reports arrives as EIO.
        return EIO;
    }
    return 0;
}

// Edits that were not stored are dropped with the handle. A null handle is allowed, since deleting
// a null pointer does nothing.
extern "C" void zstzPropClose_7_0_0(zstzPropHandle_7_0_0_t handle) { delete handle; }
