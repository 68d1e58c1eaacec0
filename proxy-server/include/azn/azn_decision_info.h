// Decision-information loading of the authorization subsystem (stand-in until
// that subsystem is built: nothing to load, status 0).
#ifndef KX_AZN_AZN_DECISION_INFO_H
#define KX_AZN_AZN_DECISION_INFO_H

unsigned long load_azn_decision_info();
void cleanup_azn_decision_info();

#endif
