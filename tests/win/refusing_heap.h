/* A malloc for 64-bit Windows test programs that refuses blocks over a size the test sets. Linked
 * into a program together with the library's own objects, it makes the library's allocation of a
 * result fail for real where the system offers no limit to do it: a 64-bit process has room for
 * any result, and Wine enforces no job-object memory limit. */
#ifndef QEL_TEST_REFUSING_HEAP_H
#define QEL_TEST_REFUSING_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on malloc returns null, with errno ENOMEM, for any request over `bytes`; SIZE_MAX,
 * the initial value, refuses nothing. Smaller requests go to the C runtime's own malloc. */
void qel_refuse_blocks_over(size_t bytes);

/* How many requests malloc has refused so far. */
size_t qel_refused_blocks(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_TEST_REFUSING_HEAP_H */
