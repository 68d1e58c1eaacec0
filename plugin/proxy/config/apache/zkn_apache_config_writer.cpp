// Backups first, then every edited copy, then the switch: a failure before
// the switch leaves every configuration file as it was.
#include "zkn/config/zkn_apache_config_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "zkn/zkn_file.h"
#include "zkn/zkn_sys_error.h"

namespace {

constexpr uint32_t kInvalidInput = 0x35f02035;
constexpr uint32_t kSystemRoutineFailed = 0x35f02036;

// Gives the edited copy the replaced file's owner and mode and makes it
// durable, then renames it over the file: the file is never missing.
uint32_t switchIn(const std::string& input, const std::string& output) {
    struct stat old;
    const bool known = stat(input.c_str(), &old) == 0;
    const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<uint32_t>(zkn_sys_status(errno));
    if (known) {
        (void)!fchown(fd, old.st_uid, old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    } else {
        (void)!fchmod(fd, 0644);
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced) return kSystemRoutineFailed;
    if (rename(output.c_str(), input.c_str()) != 0) return static_cast<uint32_t>(zkn_sys_status(errno));
    return 0;
}

}  // namespace

ZKNApacheConfigWriter::~ZKNApacheConfigWriter() {
    if (m_written) return;
    for (const auto& editor : m_editors) {
        const std::string* output = nullptr;
        if (editor->getOutputFile(output) == 0) unlink(output->c_str());
    }
}

uint32_t ZKNApacheConfigWriter::getEditor(const std::string& named, ZKNLineFileEditor*& editor) {
    // A file included through a link (Debian's sites-enabled) is edited
    // where it lies: the link stays a link.
    std::string file = named;
    struct stat link;
    char resolved[PATH_MAX];
    if (lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && realpath(named.c_str(), resolved) != nullptr)
        file = resolved;
    for (const auto& e : m_editors) {
        const std::string* input = nullptr;
        if (e->getInputFile(input) == 0 && *input == file) {
            editor = e.get();
            return 0;
        }
    }
    std::string temp = file + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return kInvalidInput;
    close(fd);
    auto created = std::make_unique<ZKNLineFileEditor>();
    if (const uint32_t status = created->initialize(file, temp)) {
        unlink(temp.c_str());
        return status;
    }
    editor = created.get();
    m_editors.push_back(std::move(created));
    return 0;
}

uint32_t ZKNApacheConfigWriter::insertLine(const std::string& file, int64_t lineNumber, const std::string& text) {
    ZKNLineFileEditor* editor = nullptr;
    if (const uint32_t status = getEditor(file, editor)) return status;
    return editor->addChange(lineNumber, text.c_str(), editor->insertions);
}

uint32_t ZKNApacheConfigWriter::deleteLine(const std::string& file, int64_t lineNumber) {
    ZKNLineFileEditor* editor = nullptr;
    if (const uint32_t status = getEditor(file, editor)) return status;
    return editor->addChange(lineNumber, nullptr, editor->deletions);
}

uint32_t ZKNApacheConfigWriter::deleteBreaksBeforeDeletedEnd() {
    for (const auto& editor : m_editors) {
        const std::string* input = nullptr;
        if (const uint32_t status = editor->getInputFile(input)) return status;
        FILE* in = fopen(input->c_str(), "r");
        if (in == nullptr) return static_cast<uint32_t>(zkn_sys_status(errno));
        // Lines counted as the editor counts them, so that the numbers match.
        std::vector<bool> blank;
        std::string line;
        while (ZKNLineFileEditor::readLine(in, line) == 0) blank.push_back(line == "\n");
        fclose(in);
        std::set<int64_t> deleted;
        for (const ZKNLineFileEditor::FileChange& change : editor->deletions) deleted.insert(change.line);
        // Back from the end: a run of deleted lines, then the one blank line
        // the insertion put before it; then the next run, if one follows.
        int64_t first = static_cast<int64_t>(blank.size()) + 1;
        for (;;) {
            const int64_t end = first;
            while (first > 1 && deleted.count(first - 1) != 0) --first;
            if (first == end || first == 1 || !blank[static_cast<size_t>(first - 2)]) break;
            --first;
            deleted.insert(first);
            if (const uint32_t status = editor->addChange(first, nullptr, editor->deletions)) return status;
        }
    }
    return 0;
}

uint32_t ZKNApacheConfigWriter::write(Backup backup) {
    if (m_editors.empty()) return 0;
    for (const auto& editor : m_editors) {
        if (backup == Backup::remove) break;
        const std::string* input = nullptr;
        if (const uint32_t status = editor->getInputFile(input)) return status;
        const std::string backup = *input + ".zkn";
        if (zkn_file_exists(backup.c_str())) {
            if (const unsigned long status = zkn_file_remove(backup.c_str())) return static_cast<uint32_t>(status);
        }
        if (const unsigned long status = zkn_file_copy(input->c_str(), backup.c_str()))
            return static_cast<uint32_t>(status);
        // The backup is as private as the file it copies.
        struct stat st;
        if (stat(input->c_str(), &st) == 0) {
            chmod(backup.c_str(), st.st_mode & 07777);
            (void)!chown(backup.c_str(), st.st_uid, st.st_gid);
        }
    }
    for (const auto& editor : m_editors)
        if (const uint32_t status = editor->output()) return status;
    m_written = true;
    for (const auto& editor : m_editors) {
        const std::string* input = nullptr;
        const std::string* output = nullptr;
        uint32_t status = editor->getInputFile(input);
        if (status == 0) status = editor->getOutputFile(output);
        if (status == 0) status = switchIn(*input, *output);
        if (status != 0) return status;
        // The file holds its own lines again: its copy of before is no
        // longer needed, and one with the plug-in's lines is never left.
        const std::string copy = *input + ".zkn";
        if (backup == Backup::remove && zkn_file_exists(copy.c_str())) (void)zkn_file_remove(copy.c_str());
    }
    return 0;
}
