/* The session management server's administration service, as both ends
 * name it: one namespace for its operations, message types and elements,
 * and the stub's default location (also the namespace of the "Fault"
 * detail of its SOAP faults). The stand-in server of the tests is given the
 * same namespace on its command line. */
#ifndef DVQLV_DV_VURUZ_ADMIN_PROTOCOL_H
#define DVQLV_DV_VURUZ_ADMIN_PROTOCOL_H

#define DV_VURUZ_ADMIN_SERVICE_NS "http://vuruz.dv.bexolin.com/VUruzAdmin"
#define DV_VURUZ_ADMIN_DEFAULT_LOCATION "http://localhost:9080/VUruz/services/VUruzAdmin"
/* The interface version every request names. */
#define DV_VURUZ_ADMIN_VERSION "6.0.0.0"

#endif
