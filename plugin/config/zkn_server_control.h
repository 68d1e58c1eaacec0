// Starting, stopping and restarting the authorization proxy through its
// start script, and showing the end of its log when it does not start.
#ifndef ZKN_SERVER_CONTROL_H
#define ZKN_SERVER_CONTROL_H

class ZKNConfigIO;

enum server_actions_e { SERVER_STOP = 0, SERVER_START = 1, SERVER_RESTART = 2 };

// 0 when the script ended with status 0, else DVZCO0075E (start, restart)
// or DVZCO0077E (stop); shows no message of its own but the log's end.
unsigned long manageServer(server_actions_e action, ZKNConfigIO& io);

#endif
