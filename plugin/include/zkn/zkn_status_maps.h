/* Maps from the answers of outside services (authorization API, token
 * libraries, credential vault) to the library's own status codes. */
#ifndef ZKN_STATUS_MAPS_H
#define ZKN_STATUS_MAPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each out-parameter may be null. With a text place the API's text goes
 * there (release with azn_release_string) and nothing is logged. */
uint32_t zkn_map_azn_status_bits(unsigned long status, unsigned int* major, unsigned int* minor, char** text);
uint32_t zkn_map_azn_status(unsigned long status);
uint32_t zkn_map_ruvo_status(unsigned code);
uint32_t zkn_map_cdsso_error(unsigned code);
uint32_t zkn_map_vyn_error(int code);

#ifdef __cplusplus
}
#endif
#endif
