// The task channel between an administration client and one server: one
// connection per task over the server's Unix stream socket, one request and
// one answer, each a frame of a 4-byte big-endian length and a body.
//
// Request body: "KXT1", the operation (1 perform a task, 2 list the tasks,
// 3 list the objects below a path of the object space, 4 show one object),
// then the texts server, user, password, locale and task (the path for 3
// and 4), each a 4-byte big-endian length and its bytes (no NUL inside),
// then (optional, for the commands that take their data that way) the
// number of input attributes and each name and value as texts.
// Answer body: "KXR1", the outcome, the interface status of the call and a
// reason text (for a refusal), then the number of attributes and each name
// and value as texts.
//
// Every length is bounded; a message that breaks a bound or does not parse
// is refused as a whole.
#ifndef KV_YTADMIN_CHANNEL_H
#define KV_YTADMIN_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ytchannel {

inline constexpr size_t kMaxRequest = 1024 * 1024;        // body of a request
inline constexpr size_t kMaxAnswer = 16 * 1024 * 1024;    // body of an answer
inline constexpr size_t kMaxTaskText = 16 * 1024;         // the task's text
inline constexpr size_t kMaxName = 1024;                  // server, user, password, locale
inline constexpr size_t kMaxAttributes = 100000;

enum Operation : uint8_t { kPerformTask = 1, kTaskList = 2, kObjectList = 3, kObject = 4 };

enum Outcome : uint32_t {
    kRan = 0,            // the call ran; status and attributes are its answer
    kLoginRefused = 1,   // the user and password did not log in
    kBadRequest = 2,     // the request broke a bound or did not parse
    kWrongServer = 3,    // the request names another server
    kUnavailable = 4,    // the server takes no tasks now
    kDenied = 5,         // the user may not do this on the server
};

struct Request {
    Operation operation = kPerformTask;
    std::string server;
    std::string user;
    std::string password;  // wiped when the request is destroyed
    std::string locale;
    std::string task;
    // The task's input attributes (name, value), in order.
    std::vector<std::pair<std::string, std::string>> attributes;
    Request() = default;
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;
    ~Request();
};

struct Answer {
    uint32_t outcome = kRan;
    uint64_t status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The frame of a message: the length prefix and the body.
std::string frame(const std::string& body);
// The body's length from a 4-byte prefix.
uint32_t frameLength(const unsigned char prefix[4]);

// Bodies. Encoding fails (false, with the reason) for a text over its bound
// or holding NUL; decoding fails for anything that does not parse whole.
bool encodeRequest(const Request& request, std::string* body, std::string* why);
bool decodeRequest(const char* data, size_t length, Request* request, std::string* why);
std::string encodeAnswer(const Answer& answer);
bool decodeAnswer(const char* data, size_t length, Answer* answer, std::string* why);

// Reads one frame from a stream socket, waiting at most `seconds` for each
// piece. False at end of stream, on a time-out, or for a body over
// maxBody (nothing of the body is read then; *tooLong says so).
bool readFrame(int fd, size_t maxBody, int seconds, std::string* body, bool* tooLong);
bool writeAll(int fd, const std::string& bytes, int seconds);

}  // namespace ytchannel

#endif
