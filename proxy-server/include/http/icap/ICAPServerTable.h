// The process-wide table of ICAP resources, filled once at start-up from
// every stanza "ICAP:<name>" of the configuration file and only read
// afterwards (no lock):
//
//     [ICAP:scan]
//     URL = icap://127.0.0.1:1344/avscan
//     transaction = rsp        (req: request modification; rsp: response)
//     timeout = 30             (seconds per read or write; 0 waits forever)
#ifndef KX_HTTP_ICAP_ICAPSERVERTABLE_H
#define KX_HTTP_ICAP_ICAPSERVERTABLE_H

#include <cstdint>

#include "hashTable.h"
#include "http/icap/ICAPServer.h"

class ICAPServerTable {
public:
    // A key made from a text refers to it; a copy owns a copy of the text.
    class TableKey {
    public:
        explicit TableKey(const char* text) : text_(const_cast<char*>(text)), owned_(0) {}
        TableKey(const TableKey& other);
        TableKey& operator=(const TableKey& other);
        ~TableKey();
        // 5381, then for every byte (as a signed char) times 33, exclusive or
        // the byte, in unsigned 32-bit arithmetic.
        uint32_t hash() const;
        // Both texts present and equal byte for byte.
        bool operator==(const TableKey& other) const;
        const char* text() const { return text_; }

    private:
        char* text_;
        uint8_t owned_;
    };

    static constexpr uint32_t kSizeHint = 99;

    ICAPServerTable();
    ICAPServerTable(const ICAPServerTable&) = delete;
    ICAPServerTable& operator=(const ICAPServerTable&) = delete;

    // The table of the process.
    static ICAPServerTable* theTable_;
    // Reads the ICAP stanzas of the configuration into theTable_ once (a
    // second call answers 0 at once). 0 or a status; a malformed value of
    // "transaction" or "timeout" ends the process.
    static unsigned long initialize(const char* configPath);

    // The same on this table.
    unsigned long readConfiguration(const char* configPath);
    // The server of a resource name, or null.
    ICAPServer* findServer(const char* name) const;
    uint32_t entryCount() const;
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
    hashTable<TableKey, ICAPServer> servers_;
};

#endif
