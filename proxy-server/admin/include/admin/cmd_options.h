// Option helpers of the option-style commands.
#ifndef KX_ADMIN_CMD_OPTIONS_H
#define KX_ADMIN_CMD_OPTIONS_H

#include <string>

#include "admin/KVWToken.h"
#include "azn.h"
#include "dvweb/expbuf.h"

// Every found option's letter (its second character) must be in the option
// string, with a value when ":" follows the letter, without one when
// neither ":" nor ";" follows it. The first invalid option writes its
// message and gives 0x38983141; 0 when all are valid.
unsigned long check_options(const char* optionString, const KVWFoundOptionList& options, const char* locale,
                            expbuf_s_t* buffer);
// 1 when an option of exactly that name ("-t") was given; *value (when
// given) points at its value when it has a non-empty one (else unchanged).
int get_option_from_list(const KVWFoundOptionList& options, const char* name, const std::string** value);
// A diagnostic listing of the arguments and options in the output list.
void dump_cmd(const KVWTokenList& arguments, const KVWFoundOptionList& options, azn_attrlist_h_t outdata);

#endif
