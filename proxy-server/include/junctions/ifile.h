// A file of XML elements that stand for objects of the program (junction
// files and the blocks of a junction archive).
//
// Writing is line-oriented: tags indented with tabs, element text escaped
// ("&" and "<"). Every write is checked; close() flushes, syncs and closes
// and reports a failure, so a short write is never taken for a complete file.
//
// Reading runs the expat parser over the stream in pieces of at most 8192
// bytes and dispatches its events through a stack of frames, each frame the
// handles that may receive the elements at that level. The text of an element
// is gathered and handed to its handle once, at the element's end, so text
// that the parser delivers in several pieces (around entity references, at
// buffer boundaries) arrives whole. Failures throw migrationException_.
#ifndef JUNCTIONS_IFILE_H
#define JUNCTIONS_IFILE_H

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "junctions/ifilehandle.h"
#include "zfc/ZUTF8String.h"

class ifile {
  public:
    static constexpr size_t kReadBufferSize = 8192;

    // No stream.
    ifile();
    // Reads or writes the given stream, which stays the caller's.
    explicit ifile(FILE* stream);
    // 'w' creates or empties the file ("w+"), 'a' appends ("a+"); both create
    // it owner-only. 'r' reads. Any other mode leaves the file without a
    // stream. Throws migrationException_ "Failed to open file %s".
    ifile(const ZUTF8String_7_0_0& path, char mode);
    ifile(const ifile&) = delete;
    ifile& operator=(const ifile&) = delete;
    virtual ~ifile();

    // Writing. Each throws migrationException_ when the stream refuses bytes
    // or there is no stream.
    void writeStartElement(const ZUTF8String_7_0_0& tag, int keepLineOpen);
    void writeCharacterData(const ZUTF8String_7_0_0& text);
    void writeEndElement(const ZUTF8String_7_0_0& tag);
    void writeEmptyElement(const ZUTF8String_7_0_0& tag);
    // Flushes and, for a stream of its own, syncs it to disk and closes it.
    // Throws migrationException_ when any of these fails.
    void close();

    // Reading: parses the whole source (see readFromFile).
    static void parse(ifile* file);
    // Fills up to length bytes; a count short of length ends the document.
    virtual size_t readFromFile(char* buffer, size_t length);

    int isMemberTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values);
    int isEntityTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values);
    void setNextMember(ifilehandle* handle);
    void setFrame(const std::vector<ifilehandle*>& frame);
    // Back to one empty frame, as a fresh file has (for reading the next
    // document from the same source).
    void resetFrames();
    FILE* getFilename() const { return stream_; }
    // 1 when the text begins with a tab, a line feed or two blanks.
    static int isWhiteSpace(const char* text);
    int getNextId() { return ++runningNumber_; }

    // Output switches (nothing in the system uses them). The user-data
    // switch writes into the user-data stream (the one the merge opened)
    // until the normal file is made current again, which closes the
    // user-data stream and restores the saved stream and its ownership.
    // The error switch closes the current stream when owned and writes to
    // the error stream (standard error, not owned). The merge reads
    // "userData.xml" and copies it to the current stream in pieces of up to
    // 1024 bytes until a piece comes back short.
    void setUserFileAsXMLOutputFile();
    void setNormalFileAsXMLOutputFile();
    void setErrorFileAsCurrent();
    void mergeUserDataFromFiles();

    // Dispatch behind the parser's callbacks.
    void restoreStartTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values);
    void restoreEndTag(const ZUTF8String_7_0_0& tag);
    void restoreCharData(const char* text, size_t length);

  protected:
    FILE* stream_ = nullptr;

  private:
    void put(const char* bytes, size_t length);
    void putTabs();
    ifilehandle* matchedHandle() const;

    // The output switches.
    bool userDataMode_ = false;
    FILE* userData_ = nullptr;
    FILE* saved_ = nullptr;
    bool savedOwned_ = false;
    FILE* error_ = stderr;

    std::vector<std::vector<ifilehandle*>> frameStack_;
    std::vector<ifilehandle*> currentFrame_;
    size_t matchedIndex_ = 0;
    bool ownsStream_ = false;
    int runningNumber_ = 0;
    int depth_ = 0;
    bool textWritten_ = false;
    // Reading: the text of the innermost element, gathered since its start
    // tag; textOpen_ is cleared by any other tag, so the text of an element
    // that holds elements is never taken for a value.
    std::string text_;
    bool textOpen_ = false;
};

#endif
