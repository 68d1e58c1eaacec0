// Lines of a start-up file (one program per line): adding one once and
// removing every line that holds a text. The file is never rewritten in
// place: an addition appends, a removal writes a filtered copy with the
// file's mode, owner and group and renames it over the file.
#ifndef ZKN_CONFIG_ZKN_STARTUP_LINE_H
#define ZKN_CONFIG_ZKN_STARTUP_LINE_H

#include <string>

// The base runtime's start-up file, moved with the installation root, and
// the authorization proxy's line in it.
std::string zkn_startup_file();
inline constexpr const char* kZknStartupLine = "/opt/kvsarnik/sbin/kvsarnik_start";

struct ZKNLineFileFailure {
    std::string path;  // the file that could not be opened, read or written
    int error = 0;     // its errno
    bool readFailed = false;  // the file opened but could not be read to its end
};

// Appends line (and a line end) unless a line of the file holds it already;
// a last line without its end gets one first, so that both stay commands.
// A missing file is not created. false with the failure.
bool zkn_add_line_to_file(const std::string& path, const std::string& line, ZKNLineFileFailure& failure);
// Removes every line that holds the text; a read failure leaves the file as
// it was and removes the temporary copy. false with the failure.
bool zkn_remove_line_from_file(const std::string& path, const std::string& line, ZKNLineFileFailure& failure);

#endif
