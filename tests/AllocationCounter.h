#pragma once

/** Counts the heap allocations made by one thread: global operator new in all
    its forms, and malloc, calloc, realloc and the aligned allocators, which is
    where JUCE's own containers get their memory. It also counts the thread's
    write() calls: JUCE's Linux message queue wakes the message thread with a
    one-byte write for each message posted to it (while fewer than 128 wait),
    so a post from the counted thread shows up there.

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

        /** write() calls of the calling thread while this object exists. */
        long long getWrites() const;

    private:
        long long countAtStart, writesAtStart;

        ScopedCount (const ScopedCount&) = delete;
        ScopedCount& operator= (const ScopedCount&) = delete;
    };
}
