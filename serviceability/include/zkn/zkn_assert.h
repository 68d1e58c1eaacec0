/* The library's assertion routine: broken internal invariants end the
 * process with the place and the expression. */
#ifndef ZKN_ASSERT_H
#define ZKN_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus)
[[noreturn]]
#else
_Noreturn
#endif
void zkn_assert_fail(const char* file, int line, const char* expression);

#ifdef __cplusplus
}
#endif

#define ZKN_ASSERT(expr) ((expr) ? (void)0 : zkn_assert_fail(__FILE__, __LINE__, #expr))

#endif
