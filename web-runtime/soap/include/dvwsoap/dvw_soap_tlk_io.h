/* The I/O callbacks of a SOAP member's TLS environment: secure sockets that
 * later users open on it (raw pings of a member) read and write without
 * waiting (-1 with EAGAIN when the socket is not ready), and the toolkit
 * waits between transfers through the wait callback, with the time-out in
 * seconds that the first 32 bits of the socket's user data hold (0 or no
 * user data: no limit). The transfers return the bytes moved, 0 at the end
 * of data, or -1 with errno; the wait 1 when the socket is ready, 0 when
 * the time-out passed. */
#ifndef DVWSOAP_DVW_SOAP_TLK_IO_H
#define DVWSOAP_DVW_SOAP_TLK_IO_H

#ifdef __cplusplus
extern "C" {
#endif

int dvw_soap_tlk_read_callback(int socket, void* buffer, int length, char* user_data);
int dvw_soap_tlk_write_callback(int socket, void* buffer, int length, char* user_data);
int dvw_soap_tlk_wait_callback(int socket, int direction, int waited_ms, char* user_data);

#ifdef __cplusplus
}
#endif
#endif
