/* Calls an entry point the way a 32-bit Windows host built by another compiler may: with the
 * stack only 4-byte aligned, and without trusting the compiler's idea of who pops the arguments.
 * For C and C++ test programs on i686. */
#ifndef QEL_TEST_UNALIGNED_CALL_H
#define QEL_TEST_UNALIGNED_CALL_H

#include <stdint.h>

#if !defined(__i386__) || !(defined(__GNUC__) || defined(__clang__))
#error "unaligned_call.h is for 32-bit x86 with GCC or Clang"
#endif

/* Pushes the four pointer arguments and calls `fn` with esp % 16 == misalignment (a multiple
 * of 4) at the call, where GCC code expects 0: a callee that keeps 16-byte values on its stack
 * must realign it first. Returns the call's result; *left_on_stack is how many argument bytes
 * the callee left behind: 16 under the C convention, where the caller pops them, and 0 under
 * stdcall, where the callee does. The caller's own stack pointer is restored either way. */
static inline int32_t qel_call_with_stack_at(void* fn, const void* const args[4],
                                             uint32_t misalignment, uint32_t* left_on_stack)
{
    const uint32_t pad = (16u - misalignment % 16u) % 16u;
    const void* const* argp = args;
    int32_t rc;
    uint32_t left;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%ecx, %%esp\n\t"
        "pushl 12(%%edi)\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "pushl (%%edi)\n\t"
        "leal 16(%%esp), %%edi\n\t"
        "call *%%edx\n\t"
        "movl %%edi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(rc), "=c"(left), "+D"(argp), "+d"(fn)
        : "c"(pad)
        : "esi", "memory", "cc"
#if defined(__SSE__)
          , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
    *left_on_stack = left;
    return rc;
}

/* The call with esp = 12 mod 16: only 4-byte aligned, as hosts of other compilers may call. */
static inline int32_t qel_call_from_unaligned_stack(void* fn, const void* const args[4],
                                                    uint32_t* left_on_stack)
{
    return qel_call_with_stack_at(fn, args, 12u, left_on_stack);
}

#endif /* QEL_TEST_UNALIGNED_CALL_H */
