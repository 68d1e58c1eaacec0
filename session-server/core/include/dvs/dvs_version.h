// The version the session tools (the client configuration program and the
// administration program) answer with.
#ifndef DVS_DVS_VERSION_H
#define DVS_DVS_VERSION_H

#define DVS_TOOLS_VERSION "7.0.0.26 (160725a)"

#endif
