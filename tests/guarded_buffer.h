// A buffer fenced by inaccessible pages: its last byte sits flush against the page after it (or,
// on request, its first byte flush against the page before it), so any read past that edge
// faults, whatever instruction makes it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testimg {

// Which edge of the usable bytes touches an inaccessible page. There is an inaccessible page
// on both sides in either case; the other edge just has up to a page of slack before it.
enum class flush_edge { end, start };

class guarded_buffer {
public:
    explicit guarded_buffer(size_t bytes, flush_edge edge = flush_edge::end)
        : bytes_(bytes), edge_(edge)
    {
        const size_t page = page_size();
        // Front guard, the usable pages, back guard.
        span_ = page + (bytes + page - 1) / page * page + page;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ != nullptr) {
            VirtualProtect(base_, page, PAGE_NOACCESS, &old);
            VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &old);
        }
#else
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_ != nullptr) {
            mprotect(base_, page, PROT_NONE);
            mprotect(base_ + span_ - page, page, PROT_NONE);
        }
#endif
    }
    ~guarded_buffer()
    {
#if defined(_WIN32)
        if (base_ != nullptr)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_ != nullptr)
            munmap(base_, span_);
#endif
    }
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    // The first of `bytes` usable bytes. With flush_edge::end the byte after the last one is
    // inaccessible; with flush_edge::start the byte before the first one is. For zero bytes
    // and flush_edge::end, data() itself is inaccessible.
    uint8_t* data() const
    {
        return edge_ == flush_edge::start ? base_ + page_size()
                                          : base_ + (span_ - page_size()) - bytes_;
    }
    size_t size() const { return bytes_; }
    bool ok() const { return base_ != nullptr; }

    // Makes the usable pages read-only, so that a write into the buffer faults as well.
    void make_read_only() const
    {
        const size_t page = page_size();
#if defined(_WIN32)
        DWORD old = 0;
        VirtualProtect(base_ + page, span_ - 2 * page, PAGE_READONLY, &old);
#else
        mprotect(base_ + page, span_ - 2 * page, PROT_READ);
#endif
    }

    static size_t page_size()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

private:
    size_t bytes_;
    flush_edge edge_;
    size_t span_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace testimg
