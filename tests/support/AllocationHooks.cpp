/*
 * Replaces the global operator new and delete with ones over malloc and free that count requests,
 * note the largest and can refuse one. The state is per thread, so a test neither sees nor fails
 * another thread's allocations.
 */
#include "tests/support/AllocationHooks.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local long t_failAt = 0;
thread_local long t_count = 0;
thread_local std::size_t t_largest = 0;

void* Allocate(std::size_t size) {
    ++t_count;
    if (size > t_largest) t_largest = size;
    // Fires once: from 2, the first call leaves 1 and succeeds, the second reaches 0 and fails,
    // and 0 then means off.
    if (t_failAt > 0 && --t_failAt == 0) return nullptr;
    // malloc(0) may return null, which would pass for a failed allocation.
    return std::malloc(size != 0 ? size : 1);
}
}  // namespace

namespace testing_support {
void FailNewAt(long n) { t_failAt = n; }
long NewCount() { return t_count; }
size_t TakeLargestNew() {
    std::size_t largest = t_largest;
    t_largest = 0;
    return largest;
}
}  // namespace testing_support

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
