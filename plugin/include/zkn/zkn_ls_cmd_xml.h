/* The line in which the object-space listing program reports one object:
 * <Object Type="%d" Description="%s" Attachable="%s">%s</Object> */
#ifndef ZKN_LS_CMD_XML_H
#define ZKN_LS_CMD_XML_H

#ifdef __cplusplus
extern "C" {
#endif

enum { zkn_ls_directory = 0, zkn_ls_virtual_directory = 1, zkn_ls_program = 2, zkn_ls_file = 3 };

/* A new line (the caller frees it), or null for an unknown kind. */
char* zkn_ls_cmd_generate_xml(const char* name, int kind, int attachable);
/* 1 when a line made for the name reads back with that name whole: 1 to
 * 250 bytes, without '<' (which ends the name), '"' or a line break; else
 * 0. */
int zkn_ls_cmd_name_fits(const char* name);
/* The text outputs hold at least 251 bytes. 0, or 0x35f02035 when a field
 * is missing. */
unsigned long zkn_ls_cmd_parse_xml(const char* line, char* name, int* type, int* attachable, char* description);

#ifdef __cplusplus
}
#endif
#endif
