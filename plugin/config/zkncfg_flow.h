// The configuration program's run: root check, command line and response
// file, help requests, the information stage and one configure or
// unconfigure step (with the roll-back of a failed first configuration).
#ifndef ZKNCFG_FLOW_H
#define ZKNCFG_FLOW_H

class ZKNConfigIO;

// The run's status: 0, or the status of the stage that ended it (the
// configure and unconfigure steps give DVZCO0242E, DVZCO0244E or
// DVZCO0080E when they did not succeed).
unsigned long zkncfg_main(ZKNConfigIO& io, int argc, char** argv);

#endif
