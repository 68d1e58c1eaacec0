#include "zkn/module/zkn_singleton_session_data.h"

#include "zkn_session_data_names.h"

const ZKNStringRef zkn_singleton_session_data_name = ZKN_SESSION_DATA_NAME("set");

namespace {
const int primed = zkn_prime_session_data_names({&zkn_singleton_session_data_name});
}
