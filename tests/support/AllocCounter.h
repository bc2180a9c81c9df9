#pragma once

// Counts heap allocations made while a window is open: operator new and the C allocator alike
// (malloc, calloc, realloc and the aligned forms, which JUCE's containers call directly). Only
// allocations made by the thread that opened the window are counted.

#include <cstddef>

namespace zarnik_test
{

struct AllocCounter
{
    static void begin() noexcept;      // open the window and reset the count
    static std::size_t end() noexcept; // close the window, return allocations seen inside it
};

// Opens a window for its lifetime.
class AllocWindow
{
public:
    AllocWindow() noexcept { AllocCounter::begin(); }
    ~AllocWindow() noexcept
    {
        if (open) AllocCounter::end();
    }
    std::size_t close() noexcept
    {
        open = false;
        return AllocCounter::end();
    }
    AllocWindow(const AllocWindow&) = delete;
    AllocWindow& operator=(const AllocWindow&) = delete;

private:
    bool open = true;
};

} // namespace zarnik_test
