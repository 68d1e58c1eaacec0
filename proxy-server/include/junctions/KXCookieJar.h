// The junction cookie jar's start-up (stand-in until the junction subsystem
// is built: nothing to set up).
#ifndef KX_JUNCTIONS_KXCOOKIEJAR_H
#define KX_JUNCTIONS_KXCOOKIEJAR_H

class KXCookieJar {
public:
    static void setup();
};

#endif
