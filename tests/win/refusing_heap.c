/* The refusing malloc: every malloc call of the program it is linked into, the library's objects
 * included, comes here, and what is not refused goes on to the C runtime's malloc. */
#include "refusing_heap.h"

#include <windows.h>

#include <errno.h>
#include <stdatomic.h>
#include <stdint.h>

typedef void*(__cdecl* malloc_fn)(size_t);

static atomic_size_t refuse_over = SIZE_MAX;
static atomic_size_t refused;

/* free() is not replaced, so every block must come from the malloc of the C runtime that free()
 * belongs to: the module that the program's import of free() points into. */
extern void(__cdecl* __imp_free)(void*);

static malloc_fn runtime_malloc(void)
{
    static _Atomic(malloc_fn) found;
    malloc_fn fn = atomic_load_explicit(&found, memory_order_acquire);
    if (fn == NULL) {
        HMODULE runtime = NULL;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               (LPCWSTR)(void*)__imp_free, &runtime))
            fn = (malloc_fn)(void*)GetProcAddress(runtime, "malloc");
        if (fn == NULL)
            ExitProcess(70); /* no heap to forward to: nothing in this program can run */
        atomic_store_explicit(&found, fn, memory_order_release);
    }
    return fn;
}

void* __cdecl malloc(size_t bytes)
{
    if (bytes > atomic_load_explicit(&refuse_over, memory_order_relaxed)) {
        atomic_fetch_add_explicit(&refused, 1, memory_order_relaxed);
        errno = ENOMEM;
        return NULL;
    }
    return runtime_malloc()(bytes);
}

void qel_refuse_blocks_over(size_t bytes)
{
    atomic_store_explicit(&refuse_over, bytes, memory_order_relaxed);
}

size_t qel_refused_blocks(void)
{
    return atomic_load_explicit(&refused, memory_order_relaxed);
}
