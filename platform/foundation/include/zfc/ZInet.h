/* Address text to binary, as the foundation library's network helper: the
 * family is 2 (IPv4) or 10 (IPv6); out holds 4 or 16 bytes in network
 * order. 1 when the text is an address of the family, 0 when it is not, -1
 * for another family. */
#ifndef ZFC_ZINET_H
#define ZFC_ZINET_H

#ifdef __cplusplus
extern "C" {
#endif

int zinet_pton_7_0_0(int family, const char* text, void* out);

#ifdef __cplusplus
}
#endif
#endif
