/*
 * Counts the heap allocations and write calls made on the current thread while a ScopedCount is
 * alive. On glibc builds without a sanitizer, malloc, calloc, realloc, the aligned allocators,
 * write and every operator new and delete are replaced by versions that bump thread-local counters
 * and then call glibc's internal entry points. ScopedCount records both counters when it is made
 * and turns counting on for its thread. getCount and getWrites return how far the counters have
 * moved since then. In other builds nothing increments the counters, so both stay at zero and
 * isAvailable reports false.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <sys/types.h>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // Sanitizers bring their own malloc, so in those builds the allocator is left alone and nothing
 // is counted.
 #define QUILLMARK_SANITIZER_ALLOCATOR 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define QUILLMARK_SANITIZER_ALLOCATOR 1
 #endif
#endif

// Counting hands every block on to glibc's allocator under its internal names.
#if defined (__GLIBC__) && ! QUILLMARK_SANITIZER_ALLOCATOR
 #define QUILLMARK_COUNTS_ALLOCATIONS 1
#endif

namespace
{
    // Plain zero-initialised thread_locals: reading them never allocates.
    thread_local bool counting = false;
    // Per thread, so allocations made on other threads never show in a test's count.
    thread_local long long allocations = 0;
    thread_local long long writes = 0;
}

namespace allocationcounter
{
   #if QUILLMARK_COUNTS_ALLOCATIONS
    bool isAvailable()  { return true; }
   #else
    bool isAvailable()  { return false; }
   #endif

    // The counters are read before the flag is set, so the constructor itself is never counted.
    // The flag is one per thread, so counting is off once any scope ends.
    ScopedCount::ScopedCount() : countAtStart (allocations), writesAtStart (writes)   { counting = true; }
    ScopedCount::~ScopedCount()                               { counting = false; }
    // A difference from the start, not a total: 3 allocations before the scope and 5 now give 2.
    long long ScopedCount::getCount() const                   { return allocations - countAtStart; }
    long long ScopedCount::getWrites() const                  { return writes - writesAtStart; }
}

#if QUILLMARK_COUNTS_ALLOCATIONS

// glibc's allocator under its exported internal names: the replacements below
// count and then hand over to it, so every block can be freed by either side.
namespace
{
    inline void noteAllocation() noexcept
    {
        // Reads only a thread_local, so the check cannot allocate and recurse back into malloc.
        if (counting)
            ++allocations;
    }
}

extern "C"
{
    ssize_t __write (int, const void*, size_t);
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept                    { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept      { noteAllocation(); return __libc_calloc (count, size); }
    // Counted on every call, whether it grows, shrinks or frees the block.
    void* realloc (void* block, size_t size) noexcept      { noteAllocation(); return __libc_realloc (block, size); }
    // Giving memory back is not counted; only requests for it are.
    void free (void* block) noexcept                       { __libc_free (block); }

    ssize_t write (int fd, const void* bytes, size_t numBytes)
    {
        // Writes are counted separately from allocations, under the same per-thread flag.
        if (counting)
            ++writes;

        return __write (fd, bytes, numBytes);
    }
    void* memalign (size_t alignment, size_t size) noexcept { noteAllocation(); return __libc_memalign (alignment, size); }
    // Served by memalign like memalign itself, so free can release it.
    void* aligned_alloc (size_t alignment, size_t size) noexcept { noteAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        // Counted before the arguments are checked, so a rejected call still adds one.
        noteAllocation();

        // The alignment must be a power of two of at least pointer size. With 8-byte pointers, 24
        // fails because 24 & 23 is 16, and 4 fails because it is below 8. Either gives EINVAL.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        void* block = __libc_memalign (alignment, size);

        if (block == nullptr)
            return ENOMEM;

        *result = block;
        return 0;
    }
}

namespace
{
    void* allocate (std::size_t size)
    {
        noteAllocation();

        // A zero-size new must still return a distinct non-null pointer, so 1 byte is asked for
        // instead.
        if (void* block = __libc_malloc (size == 0 ? 1 : size))
            return block;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();

        if (void* block = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return block;

        throw std::bad_alloc();
    }

    // Lets the nothrow forms reuse the throwing path: bad_alloc becomes nullptr, and the
    // allocation is still counted.
    template <typename Allocator>
    void* allocateOrNull (Allocator&& allocator) noexcept
    {
        try { return allocator(); }
        catch (...) { return nullptr; }
    }
}

void* operator new (std::size_t size)                                    { return allocate (size); }
void* operator new[] (std::size_t size)                                  { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment)        { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment)      { return allocateAligned (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept    { return allocateOrNull ([=] { return allocate (size); }); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept  { return allocateOrNull ([=] { return allocate (size); }); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([=] { return allocateAligned (size, alignment); });
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([=] { return allocateAligned (size, alignment); });
}

// Every form of new gets its block from glibc's malloc or memalign, so every form of delete can
// hand it straight to __libc_free.
void operator delete (void* block) noexcept                                          { __libc_free (block); }
void operator delete[] (void* block) noexcept                                        { __libc_free (block); }
void operator delete (void* block, std::size_t) noexcept                             { __libc_free (block); }
void operator delete[] (void* block, std::size_t) noexcept                           { __libc_free (block); }
void operator delete (void* block, std::align_val_t) noexcept                        { __libc_free (block); }
void operator delete[] (void* block, std::align_val_t) noexcept                      { __libc_free (block); }
void operator delete (void* block, std::size_t, std::align_val_t) noexcept           { __libc_free (block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept         { __libc_free (block); }
void operator delete (void* block, const std::nothrow_t&) noexcept                   { __libc_free (block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept                 { __libc_free (block); }
void operator delete (void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (block); }

#endif
