/* A plug-in that lacks its decision entry point. */
#include "azn.h"

azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)argc;
    (void)argv;
    (void)init_data;
    (void)init_info;
    return 0;
}
