/* The TLS toolkit: environments (one configuration and key database each),
 * secure sockets made on an environment, and attributes set and read by
 * number. An environment is a client one (TLK_SESSION_TYPE 507, the default)
 * or a server one (508, 509 or 594): a server presents the certificate of
 * TLK_KEYRING_LABEL, else the key database's default (its first personal
 * certificate), or per server name the labels of
 * TLK_SSL_EXTN_SERVERNAME_LIST.
 *
 * The key database is a PKCS#12 file. Every certificate with a private key
 * is a personal certificate named by its friendly name (its "label"); every
 * certificate without a key is a trusted signer, and a peer's chain is always
 * verified against those signers and nothing else. The database password is
 * given directly (TLK_KEYRING_PW) or read from a stash file
 * (TLK_KEYRING_STASH_FILE) that must not be readable by group or others.
 *
 * Protocols: TLS 1.2 and TLS 1.3 only. SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are
 * never offered whatever their attributes say; switching TLS 1.2 off leaves
 * TLS 1.3. NULL, export, RC4, 3DES and MD5 cipher suites are never offered.
 *
 * Every call returns 0 (TLK_OK) or a toolkit code; tlk_strerror gives its
 * text. Texts and buffers handed out by a handle stay valid until the next
 * read of the same attribute on that handle or until the handle is closed.
 * A handle is used by one thread at a time; an initialised environment may
 * be shared by the threads that open secure sockets on it. */
#ifndef TLK_TLK_H
#define TLK_TLK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tlk_object_s* tlk_handle;
typedef tlk_handle tlk_env_handle;
typedef tlk_handle tlk_soc_handle;

/* Attribute identifiers. */
enum {
    TLK_USER_DATA = 200,
    TLK_KEYRING_FILE = 201,
    TLK_KEYRING_PW = 202,
    TLK_KEYRING_LABEL = 203,
    TLK_KEYRING_STASH_FILE = 204,
    TLK_V2_CIPHER_SPECS = 205,
    TLK_V3_CIPHER_SPECS = 206,
    TLK_CONNECT_CIPHER_SPEC = 207,
    TLK_CONNECT_PROTOCOL = 208,
    TLK_LDAP_SERVER = 209,
    TLK_LDAP_USER = 210,
    TLK_LDAP_USER_PW = 211,
    TLK_SESSION_ID = 212,
    TLK_PKCS11_DRIVER_PATH = 213,
    TLK_PKCS11_TOKEN_LABEL = 214,
    TLK_PKCS11_TOKEN_PWD = 215,
    TLK_SESSION_VALUE = 217,
    TLK_TLSV1_CIPHER_SPECS = 218,
    TLK_OCSP_URL = 221,
    TLK_OCSP_REQUEST_SIGKEYLABEL = 222,
    TLK_OCSP_PROXY_SERVER_NAME = 223,
    TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT = 224,
    /* Once per server name: "name", a NUL and the label, with the length
     * of both and the NUL. */
    TLK_SSL_EXTN_SERVERNAME_LIST = 232,
    TLK_TLSV11_CIPHER_SPECS = 237,
    TLK_TLSV12_CIPHER_SPECS = 238,
    TLK_FD = 300,
    TLK_V2_SESSION_TIMEOUT = 301,
    TLK_V3_SESSION_TIMEOUT = 302,
    TLK_LDAP_SERVER_PORT = 303,
    TLK_V2_SIDCACHE_SIZE = 304,
    TLK_V3_SIDCACHE_SIZE = 305,
    TLK_CRL_CACHE_ENTRY_LIFETIME = 308,
    TLK_CRL_CACHE_SIZE = 309,
    /* The detailed reason of a failed handshake (an X509_V_ERR code for
     * a rejected certificate, 0 else). */
    TLK_DETAILED_ERROR = 311,
    TLK_OCSP_PROXY_SERVER_PORT = 312,
    TLK_OCSP_REQUEST_SIGALG = 313,
    TLK_OCSP_MAX_RESPONSE_SIZE = 315,
    /* How TLS 1.0 CBC records were protected against chosen-plaintext
     * attacks (0-2). Accepted without effect: TLS 1.0 is never offered. */
    TLK_TLS_CBCPROTECTION_METHOD = 329,
    /* A secure socket's waits (numeric, settable at any time): 1, a call
     * that finds the socket not ready returns TLK_ERR_WOULD_BLOCK at once
     * instead of waiting, and the same call made again once the socket is
     * ready (a write with the same data and length) goes on where it
     * stopped; 0 (the default), it waits. On a server's socket the data
     * may be offered again from another place, and with more bytes behind
     * it: the write goes on with them. */
    TLK_IO_NO_WAIT = 330,
    /* Read only: the direction the last call that returned
     * TLK_ERR_WOULD_BLOCK waits for (TLK_IO_WAIT_READ or TLK_IO_WAIT_WRITE;
     * 0 when the last call did not stop for the socket). */
    TLK_IO_WAITING = 331,
    /* Read only: 1 when the socket holds bytes of the peer that no read
     * has handed out yet (decrypted, or a record partly taken from the
     * socket), of which the socket itself tells nothing more; else 0. */
    TLK_IO_PENDING = 332,
    TLK_CLIENT_AUTH_TYPE = 401,
    TLK_SESSION_TYPE = 402,
    TLK_PROTOCOL_SSLV2 = 403,
    TLK_PROTOCOL_SSLV3 = 404,
    TLK_SESSION_ID_FIRST_USE = 406,
    TLK_PROTOCOL_TLSV1 = 407,
    TLK_ACCELERATOR_RAINBOW_CS = 408,
    TLK_ACCELERATOR_NCIPHER_NF = 409,
    TLK_AES_SUPPORT = 413,
    TLK_FIPS_MODE_PROCESSING = 415,
    TLK_BASE_CRYPTO_LIBRARY = 416,
    TLK_PKCS11_ACCELERATOR_MODE = 417,
    TLK_SSL_FIPS_MODE_PROCESSING = 420,
    TLK_OCSP_ENABLE = 426,
    TLK_OCSP_NONCE_CHECK_ENABLE = 427,
    TLK_OCSP_NONCE_GENERATION_ENABLE = 428,
    TLK_OCSP_RETRIEVE_VIA_GET = 435,
    TLK_PROTOCOL_TLSV11 = 437,
    TLK_PROTOCOL_TLSV12 = 438,
    TLK_PROTOCOL_SSLV2_HELLO = 439,
    /* 1: a client may not start a renegotiation (the server still may). */
    TLK_NO_RENEGOTIATION = 442,
    /* 0: a renegotiation is always a full handshake. */
    TLK_ALLOW_ABBREVIATED_RENEGOTIATION = 443,
    TLK_OMIT_ROOT_CERT = 462,
    TLK_ENFORCE_TDEA_RESTRICTION = 463,
    /* NIST SP 800-131A compliance, switched with TLK_PROTOCOL_ON/OFF: 477
     * on asks for at least OpenSSL security level 2 (RSA and DH keys of
     * 2048 bits or more, no SHA-1 signatures); 483 on is the default set of
     * checks. Either may be set; 477 on wins. */
    TLK_NIST_SP800_131A_STRICT = 477,
    TLK_NIST_COMPLIANCE_DEFAULT = 483,
    TLK_PARTNER_CERT_INFO = 700,
    TLK_IO_CALLBACK = 800,
    /* The server's session-id cache: a tlk_sid_callbacks table. */
    TLK_SID_CACHE_CALLBACK = 801,
    /* Called before a server-requested renegotiation: a
     * tlk_session_type_fn. */
    TLK_RESET_SESSION_TYPE_CALLBACK = 806
};

/* Commands of tlk_secure_soc_misc. */
enum {
    /* Server side: a full renegotiation that the server asks for (TLS 1.2
     * only). The session-type callback decides first whether the client is
     * asked for a certificate. */
    TLK_RESET_SESSION = 101
};

/* Enumeration values. */
enum {
    TLK_SESSION_TYPE_CLIENT = 507,
    TLK_CLIENT_AUTH_ACCEPTED = 503,
    TLK_CLIENT_AUTH_NONE = 505,
    TLK_SESSION_TYPE_SERVER = 508,
    /* A server that asks for a client certificate in every handshake; the
     * critical form refuses a client that has none. */
    TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH = 509,
    TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH_CRITICAL = 594,
    TLK_PROTOCOL_SSLV2_ON = 510,
    TLK_PROTOCOL_SSLV2_OFF = 511,
    TLK_PROTOCOL_SSLV3_ON = 512,
    TLK_PROTOCOL_SSLV3_OFF = 513,
    TLK_SESSION_ID_FIRST = 516,
    TLK_SESSION_ID_RESUMED = 517,
    TLK_PROTOCOL_TLSV1_ON = 518,
    TLK_PROTOCOL_TLSV1_OFF = 519,
    TLK_ACCELERATOR_RAINBOW_CS_OFF = 531,
    TLK_ACCELERATOR_NCIPHER_NF_OFF = 533,
    TLK_AES_SUPPORTED = 540,
    TLK_AES_UNSUPPORTED = 541,
    TLK_BASE_CRYPTO_LIBRARY_RSA = 546,
    TLK_BASE_CRYPTO_LIBRARY_NBR = 547,
    TLK_BASE_CRYPTO_LIBRARY_UNSET = 548,
    TLK_PKCS11_ACCELERATOR_SYMMETRIC = 549,
    TLK_FIPS_MODE_ON = 573,
    /* TLK_SSL_FIPS_MODE_PROCESSING off (what every environment runs). */
    TLK_FIPS_MODE_OFF = 574,
    /* TLK_PROTOCOL_TLSV11 / TLK_PROTOCOL_TLSV12 take 1 (on) and 0 (off). */
    TLK_PROTOCOL_ON = 1,
    TLK_PROTOCOL_OFF = 0
};

/* Values of TLK_TLS_CBCPROTECTION_METHOD. */
enum { TLK_TLS_CBCPROTECTION_METHOD_NONE = 0, TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT = 2 };

/* Elements of TLK_PARTNER_CERT_INFO, each present when the certificate has
 * it: the DER body (600, binary: see the element's length) and its base64
 * text (601), the serial number (602, hexadecimal pairs with colons), the
 * subject's and the issuer's name parts (610-615, 618, 619 and 650-655,
 * 658, 659: CN, L, ST, C, O, OU, postal code, e-mail), the subject and
 * issuer as RFC 2253 texts (616, 656) and as DER (617, 657), the version
 * (660), signature algorithm (661), validity (662, 663), public key
 * algorithm, key and size (664-666), the SHA-256 fingerprint (667, 668),
 * the first subject alternative name of each kind (672 e-mail, 673 DNS,
 * 674 directory name, 675 URI, 676 IPv4 address) and the basic
 * constraints (678, 679). */
enum {
    TLK_CERT_DER_BODY = 600,
    TLK_CERT_BASE64_BODY = 601,
    TLK_CERT_SERIAL_NUMBER = 602,
    TLK_CERT_SUBJECT_DN = 616,
    TLK_CERT_DER_SUBJECT_DN = 617,
    TLK_CERT_SUBJECT_EMAIL = 619,
    TLK_CERT_ISSUER_DN = 656,
    TLK_CERT_DER_ISSUER_DN = 657
};

/* Socket options passed to the socket-options callback: 900 lets the
 * system delay small writes (Nagle on), 901 sends them at once. */
enum { TLK_SOCOPT_NAGLE = 900, TLK_SOCOPT_NODELAY = 901 };

/* Toolkit codes. */
enum {
    TLK_OK = 0,
    TLK_ERR_NO_PASSWORD = 1,
    TLK_ERR_BAD_HANDLE = 2,
    TLK_ERR_BAD_ARGUMENT = 3,
    TLK_ERR_UNKNOWN_ATTRIBUTE = 4,
    TLK_ERR_BAD_VALUE = 5,
    TLK_ERR_BAD_STATE = 6,
    /* The partner presented no certificate. */
    TLK_ERR_NO_PEER_CERTIFICATE = 7,
    TLK_ERR_NO_MEMORY = 8,
    TLK_ERR_NOT_SET = 9,
    TLK_ERR_KEYRING_OPEN = 101,
    TLK_ERR_KEYRING_PASSWORD = 102,
    TLK_ERR_KEYRING_FORMAT = 103,
    TLK_ERR_STASH_OPEN = 104,
    TLK_ERR_STASH_UNSAFE = 105,
    TLK_ERR_LABEL_NOT_FOUND = 407,
    TLK_ERR_LABEL_NO_KEY = 107,
    TLK_ERR_NO_PROTOCOL = 201,
    TLK_ERR_UNSUPPORTED_PKCS11 = 302,
    TLK_ERR_UNSUPPORTED_LDAP_CRL = 303,
    TLK_ERR_UNSUPPORTED_CRYPTO_LIBRARY = 305,
    TLK_ERR_UNSUPPORTED_PROTOCOL = 306,
    TLK_ERR_HANDSHAKE = 410,
    TLK_ERR_IO = 411,
    TLK_ERR_CLOSED = 412,
    TLK_ERR_BAD_CERTIFICATE = 414,
    TLK_ERR_INTERNAL = 416,
    TLK_ERR_EOF = 420,
    TLK_ERR_FIPS_UNAVAILABLE = 421,
    /* With TLK_IO_NO_WAIT: the socket is not ready (see TLK_IO_WAITING). */
    TLK_ERR_WOULD_BLOCK = 422,
    TLK_ERR_NOT_SUPPORTED = 701
};

/* The I/O callbacks of TLK_IO_CALLBACK: every byte of a secure socket that
 * has them goes through read and write, which get the socket (TLK_FD), the
 * buffer, its length and the TLK_USER_DATA bytes. They return the bytes
 * moved, 0 at end of data, or -1 with errno. socket_options, when given,
 * is called with TLK_SOCOPT_NODELAY before the handshake.
 *
 * With wait given, read and write never wait: when the socket has nothing
 * to give (or no room) they return -1 with errno EAGAIN. The toolkit then
 * leaves OpenSSL, calls wait with TLK_IO_WAIT_READ or TLK_IO_WAIT_WRITE
 * and the milliseconds it already waited for that same transfer (0 the
 * first time; a wait woken early is called again, and counts down the rest
 * of its time-out), and repeats the interrupted call with the same
 * arguments. wait returns 1 when the socket is ready, or what read or write
 * would have returned in place of the transfer that could not be made (0
 * end of data, -1 with errno: a time-out, say), which the repeated call
 * then meets. So no OpenSSL call is ever in progress while a caller waits.
 * Without wait the callbacks themselves wait for as long as they must. */
typedef int (*tlk_io_read_fn)(int fd, void* buffer, int length, char* user_data);
typedef int (*tlk_io_write_fn)(int fd, void* buffer, int length, char* user_data);
typedef int (*tlk_io_socket_options_fn)(int fd, int option);
typedef int (*tlk_io_wait_fn)(int fd, int direction, int waited_ms, char* user_data);
enum { TLK_IO_WAIT_READ = 1, TLK_IO_WAIT_WRITE = 2 };
typedef struct tlk_io_callbacks {
    tlk_io_read_fn read;
    tlk_io_write_fn write;
    void* reserved1;
    tlk_io_socket_options_fn socket_options;
    tlk_io_wait_fn wait;
    void* reserved3;
} tlk_io_callbacks;

/* One element of a certificate description; text is NUL-terminated, and
 * length is its length (binary elements may hold NUL bytes). */
typedef struct tlk_cert_element {
    int id;
    const char* text;
    int length;
} tlk_cert_element;

/* The server's session-id cache (TLK_SID_CACHE_CALLBACK). A session's data
 * is a serialised session; the toolkit gives every record it got from get
 * back through free. add copies what it is given and returns its own
 * record, or NULL when it kept nothing. */
typedef struct tlk_sid_data {
    unsigned int length;
    unsigned char* data;
} tlk_sid_data;
typedef tlk_sid_data* (*tlk_sid_get_fn)(const char* id, int length);
typedef tlk_sid_data* (*tlk_sid_add_fn)(tlk_sid_data* data, const char* id, int length);
typedef void (*tlk_sid_remove_fn)(const char* id, int length, ...);
typedef void (*tlk_sid_free_fn)(tlk_sid_data* data);
typedef struct tlk_sid_callbacks {
    tlk_sid_get_fn get;
    tlk_sid_add_fn add;
    tlk_sid_remove_fn remove;
    tlk_sid_free_fn free;
} tlk_sid_callbacks;

/* TLK_RESET_SESSION_TYPE_CALLBACK: gets the session type the next handshake
 * would use and the connection's session id as lower-case hexadecimal text,
 * and may change the type (508 no certificate asked, 509 asked). */
typedef void (*tlk_session_type_fn)(unsigned* session_type, const char* id);

int tlk_environment_open(tlk_env_handle* env);
int tlk_environment_init(tlk_env_handle env);
/* Releases the environment (no secure socket of it may remain) and sets
 * *env to NULL. */
int tlk_environment_close(tlk_env_handle* env);

/* Setting attributes: on an environment before tlk_environment_init, on a
 * secure socket before tlk_secure_soc_init. length 0 means a NUL-terminated
 * text. */
int tlk_attribute_set_buffer(tlk_handle handle, int id, const char* value, int length);
int tlk_attribute_set_enum(tlk_handle handle, int id, int value);
int tlk_attribute_set_numeric_value(tlk_handle handle, int id, int value);
int tlk_attribute_set_callback(tlk_handle handle, int id, const void* table);

/* Reading attributes. A buffer is not NUL-terminated unless it is text; its
 * length comes in *length. */
int tlk_attribute_get_buffer(tlk_handle handle, int id, const char** value, int* length);
int tlk_attribute_get_enum(tlk_handle handle, int id, int* value);
int tlk_attribute_get_numeric_value(tlk_handle handle, int id, int* value);
/* TLK_PARTNER_CERT_INFO of a connected socket. */
int tlk_attribute_get_cert_info(tlk_soc_handle soc, int id, const tlk_cert_element** elements,
                                int* count);

int tlk_secure_soc_open(tlk_env_handle env, tlk_soc_handle* soc);
/* The handshake on the socket set as TLK_FD. TLK_ERR_BAD_CERTIFICATE when the
 * peer's certificate was rejected. */
int tlk_secure_soc_init(tlk_soc_handle soc);
int tlk_secure_soc_read(tlk_soc_handle soc, char* buffer, int length, int* got);
int tlk_secure_soc_write(tlk_soc_handle soc, const char* data, int length, int* taken);
/* Sends the close notification when the connection is still sound, releases
 * the secure socket (never the socket itself) and sets *soc to NULL. */
int tlk_secure_soc_close(tlk_soc_handle* soc);
/* A command on a connected secure socket (TLK_RESET_SESSION). */
int tlk_secure_soc_misc(tlk_soc_handle soc, int command);

/* TLK_OK when the environment's key database holds a certificate with that
 * label; *der and *length (either may be NULL) receive its DER form, valid
 * while the environment lives. */
int tlk_get_cert_by_label(tlk_env_handle env, const char* label, const unsigned char** der,
                          int* length);

const char* tlk_strerror(int code);

/* Configures an OpenSSL client context (an SSL_CTX*, for TLS libraries that
 * let their caller set up the context, such as libcurl's OpenSSL back end)
 * as the initialised client environment's own secure sockets are: TLS 1.2
 * and later with the toolkit's suites, the key database's signers as the
 * only trust anchors, the peer's chain always verified, and the certificate
 * and key of TLK_KEYRING_LABEL (when set) as the client identity. With
 * accepted_subjects (a NULL-terminated list, NULL or empty for none), the
 * peer certificate's subject, as TLK_CERT_SUBJECT_DN gives it, must equal
 * one of them, or the handshake fails. The list is copied. The environment
 * must outlive the context's connections. OCSP checks are not made on such
 * a context. */
int tlk_environment_configure_client_context(tlk_env_handle env, void* ssl_ctx,
                                             const char* const* accepted_subjects);

#ifdef __cplusplus
}
#endif
#endif
