// Stand-in: see azn/azn_decision_info.h.
#include "azn/azn_decision_info.h"

unsigned long load_azn_decision_info() { return 0; }
void cleanup_azn_decision_info() {}
