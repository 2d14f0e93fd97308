// A buffer whose last byte sits flush against an inaccessible page, so any read past it faults.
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

class guarded_buffer {
public:
    explicit guarded_buffer(size_t bytes) : bytes_(bytes)
    {
        const size_t page = page_size();
        span_ = (bytes + page - 1) / page * page + page;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ != nullptr)
            VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_ != nullptr)
            mprotect(base_ + span_ - page, page, PROT_NONE);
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

    // The first of `bytes` usable bytes; the byte after the last one is inaccessible.
    uint8_t* data() const { return base_ + (span_ - page_size()) - bytes_; }
    size_t size() const { return bytes_; }
    bool ok() const { return base_ != nullptr; }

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
    size_t span_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace testimg
