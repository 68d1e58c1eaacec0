// Line editing and history of the administration program, over editline:
// a line read after a prompt (allocated, without its newline; null at the
// end of input), and a history of 64 lines unless set otherwise, the oldest
// dropped when it is full.
#ifndef QLV_KV_READLINE_H
#define QLV_KV_READLINE_H

char* kv_readline(const char* prompt);
// Empty lines are not kept.
void kv_add_history(const char* line);
void kv_init_history_cache(int lines);

#endif
