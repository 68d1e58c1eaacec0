/* The I/O callbacks of a SOAP member's TLS environment: secure sockets that
 * later users open on it (raw pings of a member) read and write through the
 * timed socket I/O, with the time-out in seconds that the first 32 bits of
 * the socket's user data hold (0 or no user data: no limit). They return
 * the bytes moved, 0 at the end of data, or -1 with errno. */
#ifndef DVWSOAP_DVW_SOAP_TLK_IO_H
#define DVWSOAP_DVW_SOAP_TLK_IO_H

#ifdef __cplusplus
extern "C" {
#endif

int dvw_soap_tlk_read_callback(int socket, void* buffer, int length, char* user_data);
int dvw_soap_tlk_write_callback(int socket, void* buffer, int length, char* user_data);

#ifdef __cplusplus
}
#endif
#endif
