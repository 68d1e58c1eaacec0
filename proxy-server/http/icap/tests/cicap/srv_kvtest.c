/* A c-icap service of the ICAP client's tests ("kvtest"):
 *   RESPMOD: the response goes back as it came, with "X-Adapted: 1";
 *   REQMOD of a URL whose path holds "/blocked/": answered by the service
 *           itself with a 403 page of its own;
 *   any other REQMOD: the request goes on with "X-Checked: 1".
 * Bodies pass through a memory buffer of the request's own. */
#include <stdlib.h>
#include <string.h>

#include <c_icap/c-icap.h>
#include <c_icap/body.h>
#include <c_icap/request.h>
#include <c_icap/service.h>
#include <c_icap/simple_api.h>

/* Rewrites or blocks HTTP messages inside a c-icap server, which calls the functions listed in the
   service table at the end. For a request the server first has the per-request data made, where
   the heads are changed and blocking is decided. Preview and body bytes then gather in one growing
   buffer, and the I/O callback drains it towards the client while more may still arrive. The
   per-request struct is the state the callbacks share, and the release callback frees it. */
#define KVTEST_PAGE "<html><body>blocked by the kvtest ICAP service</body></html>"

/* Keeps sent <= length <= capacity: appending moves length, writing out moves sent, and neither
   goes back. */
struct kvtest_data {
    /* What the client sent, or the page of a blocked request. */
    char* buffer;
    size_t length;
    size_t capacity;
    size_t sent;
    int blocked;
    int eof;
};

static int kvtest_init_service(ci_service_xdata_t* srv_xdata, struct ci_server_conf* server_conf) {
    (void)server_conf;
    ci_service_set_istag(srv_xdata, "kvtest-1");
    ci_service_enable_204(srv_xdata);
    return CI_OK;
}

static void kvtest_close_service(void) {}

/* Returns 1 when the bytes are stored and 0 when memory runs out. Capacity starts at 8192 and
   doubles until the data fits: with 8000 bytes held and 9000 more to add, 17000 are needed and it
   goes 8192, 16384, 32768. */
static int kvtest_append(struct kvtest_data* data, const char* bytes, size_t length) {
    if (data->length + length > data->capacity) {
        size_t capacity = data->capacity != 0 ? data->capacity : 8192;
        while (capacity < data->length + length) capacity *= 2;
        /* Kept in a variable of its own because a failed realloc leaves the old block allocated;
           data->buffer must still point to it so that the release callback can free it. */
        char* grown = realloc(data->buffer, capacity);
        if (grown == NULL) return 0;
        data->buffer = grown;
        data->capacity = capacity;
    }
    memcpy(data->buffer + data->length, bytes, length);
    data->length += length;
    return 1;
}

static void* kvtest_init_request_data(ci_request_t* req) {
    struct kvtest_data* data = calloc(1, sizeof *data);
    if (data == NULL) return NULL;
    if (ci_req_type(req) == ICAP_RESPMOD) {
        /* Removed first, so that a response which already carries the header does not end up with
           two. */
        ci_http_response_remove_header(req, "X-Adapted");
        ci_http_response_add_header(req, "X-Adapted: 1");
        return data;
    }
    const char* line = ci_http_request(req);
    const char* path_end = line != NULL ? strchr(line, ' ') : NULL;
    const char* path = path_end != NULL ? path_end + 1 : "";
    const char* version = strchr(path, ' ');
    const char* blocked = strstr(path, "/blocked/");
    /* Only a match before the second space counts, so the text has to lie in the request target:
       "GET /a/blocked/x HTTP/1.1" matches. A line without any space leaves path empty and nothing
       matches. */
    if (blocked != NULL && (version == NULL || blocked < version)) {
        char length[64];
        data->blocked = 1;
        /* The page is the whole body, so kvtest_io can report the end as soon as it is sent,
           whatever the client is still sending. */
        data->eof = 1;
        kvtest_append(data, KVTEST_PAGE, strlen(KVTEST_PAGE));
        ci_http_response_create(req, 1, 1);
        ci_http_response_add_header(req, "HTTP/1.1 403 Forbidden");
        ci_http_response_add_header(req, "Content-Type: text/html");
        snprintf(length, sizeof length, "Content-Length: %zu", strlen(KVTEST_PAGE));
        ci_http_response_add_header(req, length);
        return data;
    }
    ci_http_request_add_header(req, "X-Checked: 1");
    return data;
}

static void kvtest_release_request_data(void* srv_data) {
    struct kvtest_data* data = srv_data;
    if (data == NULL) return;
    free(data->buffer);
    free(data);
}

static int kvtest_check_preview(char* preview_data, int preview_data_len, ci_request_t* req) {
    struct kvtest_data* data = ci_service_data(req);
    if (data == NULL) return CI_ERROR;
    if (!data->blocked && preview_data_len > 0) kvtest_append(data, preview_data, (size_t)preview_data_len);
    /* Lets c-icap send output before the whole body has been read. */
    ci_req_unlock_data(req);
    return CI_MOD_CONTINUE;
}

static int kvtest_end_of_data(ci_request_t* req) {
    struct kvtest_data* data = ci_service_data(req);
    if (data != NULL) data->eof = 1;
    return CI_MOD_DONE;
}

static int kvtest_io(char* wbuf, int* wlen, char* rbuf, int* rlen, int iseof, ci_request_t* req) {
    struct kvtest_data* data = ci_service_data(req);
    if (data == NULL) return CI_ERROR;
    if (rbuf != NULL && rlen != NULL) {
        /* A blocked request's own body is read and dropped. */
        if (!data->blocked && !kvtest_append(data, rbuf, (size_t)*rlen)) return CI_ERROR;
    }
    /* Set before the write half, so that a call bringing the end of the input can already report
       CI_EOF when nothing is left to send. */
    if (iseof) data->eof = 1;
    if (wbuf != NULL && wlen != NULL) {
        size_t left = data->length - data->sent;
        /* On entry *wlen is the room in wbuf, on return the bytes written. An empty buffer gives 0
           while more input may come and CI_EOF after the end. */
        if (left == 0) {
            *wlen = data->eof ? CI_EOF : 0;
        } else {
            size_t n = left < (size_t)*wlen ? left : (size_t)*wlen;
            memcpy(wbuf, data->buffer + data->sent, n);
            data->sent += n;
            *wlen = (int)n;
        }
    }
    return CI_OK;
}

CI_DECLARE_MOD_DATA ci_service_module_t service = {
    "kvtest",
    "The ICAP client tests' service",
    ICAP_RESPMOD | ICAP_REQMOD,
    kvtest_init_service,
    NULL,
    kvtest_close_service,
    kvtest_init_request_data,
    kvtest_release_request_data,
    kvtest_check_preview,
    kvtest_end_of_data,
    kvtest_io,
    NULL,
    NULL,
};
