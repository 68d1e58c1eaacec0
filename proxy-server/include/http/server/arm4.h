/* The part of the ARM 4.0 C binding (Application Response Measurement) that
 * the proxy uses: the types, sub-buffer formats and the ten entry points,
 * which are looked up by name in a measurement library loaded at start-up.
 * Usable from C, so that test libraries can implement it. */
#ifndef KX_HTTP_SERVER_ARM4_H
#define KX_HTTP_SERVER_ARM4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t arm_int32_t;
typedef int64_t arm_int64_t;
typedef int32_t arm_error_t;
typedef int32_t arm_boolean_t;
typedef int32_t arm_charset_t;
typedef int32_t arm_tran_status_t;
typedef int16_t arm_correlator_length_t;
typedef int32_t arm_subbuffer_format_t;
typedef char arm_char_t;
typedef int64_t arm_app_start_handle_t;
typedef int64_t arm_tran_start_handle_t;
typedef int64_t arm_arrival_time_t;

enum {
    ARM_CHARSET_UTF8 = 106,
    ARM_CORR_MAX_LENGTH = 512,
    ARM_MSG_BUFFER_LENGTH = 256,
};

/* Sub-buffer formats. */
enum {
    ARM_SUBBUFFER_USER = 3,
    ARM_SUBBUFFER_ARRIVAL_TIME = 4,
    ARM_SUBBUFFER_TRAN_IDENTITY = 104,
    ARM_SUBBUFFER_TRAN_CONTEXT = 105,
};

/* Transaction status. */
enum { ARM_STATUS_GOOD = 0, ARM_STATUS_ABORTED = 1, ARM_STATUS_FAILED = 2 };

typedef struct arm_id {
    uint8_t bytes[16];
} arm_id_t;

/* A correlator: its first two bytes hold its whole length in network byte
 * order. */
typedef struct arm_correlator {
    arm_char_t opaque[ARM_CORR_MAX_LENGTH];
} arm_correlator_t;

typedef arm_char_t arm_message_buffer_t[ARM_MSG_BUFFER_LENGTH];

typedef struct arm_subbuffer {
    arm_subbuffer_format_t format;
} arm_subbuffer_t;

typedef struct arm_buffer4 {
    arm_int32_t count;
    arm_subbuffer_t** subbuffer_array;
} arm_buffer4_t;

typedef struct arm_property {
    const arm_char_t* name;
    const arm_char_t* value;
} arm_property_t;

typedef struct arm_subbuffer_user {
    arm_subbuffer_t header;
    const arm_char_t* name;
    arm_boolean_t id_valid;
    arm_id_t id;
} arm_subbuffer_user_t;

typedef struct arm_subbuffer_arrival_time {
    arm_subbuffer_t header;
    arm_arrival_time_t opaque_time;
} arm_subbuffer_arrival_time_t;

typedef struct arm_subbuffer_tran_identity {
    arm_subbuffer_t header;
    arm_int32_t identity_property_count;
    const arm_property_t* identity_property_array;
    arm_int32_t context_name_count;
    const arm_char_t** context_name_array;
    const arm_char_t* uri;
} arm_subbuffer_tran_identity_t;

typedef struct arm_subbuffer_tran_context {
    arm_subbuffer_t header;
    arm_int32_t identity_value_count;
    const arm_char_t** identity_value_array;
    arm_int32_t context_value_count;
    const arm_char_t** context_value_array;
    const arm_char_t* uri;
} arm_subbuffer_tran_context_t;

/* The entry points, as function-pointer types for the lookup. */
typedef arm_error_t (*arm_register_application_fn)(const arm_char_t* app_name, const arm_id_t* input_app_id,
                                                   arm_int32_t flags, const arm_buffer4_t* buffer4,
                                                   arm_id_t* output_app_id);
typedef arm_error_t (*arm_destroy_application_fn)(const arm_id_t* app_id, arm_int32_t flags,
                                                  const arm_buffer4_t* buffer4);
typedef arm_error_t (*arm_register_transaction_fn)(const arm_id_t* app_id, const arm_char_t* tran_name,
                                                   const arm_id_t* input_tran_id, arm_int32_t flags,
                                                   const arm_buffer4_t* buffer4, arm_id_t* output_tran_id);
typedef arm_error_t (*arm_start_application_fn)(const arm_id_t* app_id, const arm_char_t* app_group,
                                                const arm_char_t* app_instance, arm_int32_t flags,
                                                const arm_buffer4_t* buffer4, arm_app_start_handle_t* app_handle);
typedef arm_error_t (*arm_stop_application_fn)(arm_app_start_handle_t app_handle, arm_int32_t flags,
                                               const arm_buffer4_t* buffer4);
typedef arm_error_t (*arm_start_transaction_fn)(arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                                const arm_correlator_t* parent_correlator, arm_int32_t flags,
                                                const arm_buffer4_t* buffer4, arm_tran_start_handle_t* tran_handle,
                                                arm_correlator_t* current_correlator);
typedef arm_error_t (*arm_stop_transaction_fn)(arm_tran_start_handle_t tran_handle, arm_tran_status_t tran_status,
                                               arm_int32_t flags, const arm_buffer4_t* buffer4);
typedef arm_error_t (*arm_get_arrival_time_fn)(arm_arrival_time_t* opaque_time);
typedef arm_error_t (*arm_get_error_message_fn)(arm_charset_t charset, arm_error_t code, arm_message_buffer_t msg);
typedef arm_error_t (*arm_get_correlator_length_fn)(const arm_correlator_t* correlator,
                                                    arm_correlator_length_t* length);

#ifdef __cplusplus
}
#endif
#endif
