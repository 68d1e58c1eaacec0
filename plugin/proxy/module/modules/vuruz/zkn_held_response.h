// The text form of an answer that a login built and the distributed-session
// module holds back while the user confirms a displacement: the answer code
// in decimal, then ";<command id>:<standard base64 of its data>" for each
// response command. The text travels through the session management server,
// so it is read back as outside input: every part is checked, and only the
// response commands that building a response uses are taken.
#ifndef ZKN_HELD_RESPONSE_H
#define ZKN_HELD_RESPONSE_H

#include <stdint.h>

#include <vector>

#include "zkn/zkn_strings.h"

class ZKNHeldResponse {
public:
    /* Bounds of a text read back: its length, its number of commands. */
    static constexpr int kMaxText = 256 * 1024;
    static constexpr int kMaxCommands = 256;

    struct Command {
        int id;
        std::vector<unsigned char> data;
    };

    /* The response commands that are held: 21 to 33 and 35 to 38 (not the
     * request commands, the first-response marker or the capture request). */
    static bool isHeld(int id) { return id > 20 && id <= 38 && id != 34; }
    /* Appends ";<id>:<base64>" to the text; 0, 0x35f0200c, or the
     * encoder's status (the text then holds what was appended before). */
    static uint32_t appendCommand(ZKNString& text, int id, const unsigned char* data, int length);
    /* Appends the answer code in decimal. 0 or 0x35f0200c. */
    static uint32_t appendCode(ZKNString& text, int code);

    /* Reads a whole text. 0 with the code and commands; 0x35f02035 for a
     * code or id that is no number, a code outside 0-5, an id that is not
     * held, an entry without exactly one ":", a text or command count over
     * the bounds, data that is not standard base64. Blanks
     * before the first entry are skipped; a text of blanks only reads as
     * empty (0, no code). Nothing is kept from a text that fails. */
    uint32_t parse(const char* text, int length);

    bool hasCode() const { return m_hasCode; }
    int code() const { return m_code; }
    const std::vector<Command>& commands() const { return m_commands; }

private:
    bool m_hasCode = false;
    int m_code = 0;
    std::vector<Command> m_commands;
};

#endif
