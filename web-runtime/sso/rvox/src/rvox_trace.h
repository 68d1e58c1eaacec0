// The token client's trace object, bound to "kvweb.sso.rvox" by
// dvw_rvoxsso_init.
#ifndef RVOX_RVOX_TRACE_H
#define RVOX_RVOX_TRACE_H

class DVWSOAPTrace;

DVWSOAPTrace* rvox_trace();

#endif
