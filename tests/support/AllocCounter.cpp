#include "support/AllocCounter.h"

#include <cerrno>
#include <cstdlib>

// Every heap allocation of the process goes through the C allocator: operator new calls malloc, and
// JUCE's HeapBlock (behind MidiBuffer, AudioBuffer, Array, MemoryBlock) calls malloc, calloc and
// realloc directly. So the counter sits at that level. In a plain build the test program defines the
// allocation functions itself, which takes precedence over the C library's for every library of the
// process, and forwards them to glibc's own entry points. Under a sanitizer, which owns the allocator,
// the sanitizer's allocation hook does the counting instead.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZARNIK_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARNIK_SANITIZED_ALLOCATOR 1
#endif

namespace
{
// Only the thread that opened the window counts, so the framework's own timer and message threads
// cannot add allocations of theirs to an audio-thread measurement.
thread_local bool windowOpen = false;
thread_local std::size_t allocations = 0;

inline void count() noexcept
{
    if (windowOpen) ++allocations;
}
} // namespace

namespace zarnik_test
{
void AllocCounter::begin() noexcept
{
    allocations = 0;
    windowOpen = true;
}

std::size_t AllocCounter::end() noexcept
{
    windowOpen = false;
    return allocations;
}
} // namespace zarnik_test

#if defined(ZARNIK_SANITIZED_ALLOCATOR)

// Declared here because GCC ships the sanitizer runtimes without this header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace
{
void onAllocate(const volatile void*, std::size_t)
{
    count();
}
void onFree(const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
} // namespace

#else

extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* p, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void* __libc_valloc(std::size_t size);
    void* __libc_pvalloc(std::size_t size);

    void* malloc(std::size_t size) noexcept
    {
        count();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t n, std::size_t size) noexcept
    {
        count();
        return __libc_calloc(n, size);
    }

    void* realloc(void* p, std::size_t size) noexcept
    {
        count();
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        count();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        count();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
    {
        count();
        // A power of two that is a multiple of sizeof(void*), as the C library demands.
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr) return ENOMEM;
        *out = p;
        return 0;
    }

    void* valloc(std::size_t size) noexcept
    {
        count();
        return __libc_valloc(size);
    }

    void* pvalloc(std::size_t size) noexcept
    {
        count();
        return __libc_pvalloc(size);
    }
}

#endif
