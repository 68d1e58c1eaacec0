// The table of response operations: each operation's name (what a
// management redirect sends) and its template key in [acnt-mgt].
#ifndef KX_TEMPLATES_RESPONSE_OPERATIONS_H
#define KX_TEMPLATES_RESPONSE_OPERATIONS_H

struct response_operation_row_t {
    const char* name;       // NULL: no operation name
    char* const* template_; // the [acnt-mgt] value, NULL: no key
};

// The row of op, NULL outside 0..22.
const response_operation_row_t* response_operation_row(int op);

#endif
