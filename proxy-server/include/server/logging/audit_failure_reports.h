// The server's audit files that cannot take its records: each is logged
// once as an error naming the file and the system's reason (again only
// after it took records in between), and every file not opened and record
// not written is counted in the statistics component "kvweb.audit", so that
// no record is lost without a word.
#ifndef SERVER_LOGGING_AUDIT_FAILURE_REPORTS_H
#define SERVER_LOGGING_AUDIT_FAILURE_REPORTS_H

// Installs the audit library's failure reporter; called before any part of
// the server attaches an audit sink.
void kx_audit_failure_reports_install();

#endif
