// What the authorization runtime and the directory client tell of the
// policy store (a directory that goes away and comes back, a start from the
// kept snapshot, a reload that failed, directory settings that expose the
// bind password) goes through the daemon's message routing, each line with
// its time, severity and message number.
#ifndef ZKN_POLICY_STORE_REPORTS_H
#define ZKN_POLICY_STORE_REPORTS_H

// Installs the reporters; called before the authorization runtime starts.
void zkn_policy_store_reports_install();

#endif
