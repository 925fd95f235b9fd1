#pragma once

/** Counts the heap allocations made by one thread: global operator new in all
    its forms, and malloc, calloc, realloc and the aligned allocators, which is
    where JUCE's own containers get their memory.

    The test binary replaces the allocators to count, on top of glibc's. A
    sanitizer brings its own allocator, so in sanitized builds (and away from
    glibc) nothing is counted and isAvailable() says so.
*/
namespace allocationcounter
{
    bool isAvailable();

    /** Counts what the calling thread allocates while this object exists. */
    class ScopedCount
    {
    public:
        ScopedCount();
        ~ScopedCount();

        long long getCount() const;

    private:
        long long countAtStart;

        ScopedCount (const ScopedCount&) = delete;
        ScopedCount& operator= (const ScopedCount&) = delete;
    };
}
