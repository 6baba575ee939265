// Makes operator new fail on demand in the test process: the n-th allocation from now on
// this thread throws std::bad_alloc (the nothrow forms return NULL).
#pragma once

#include <cstddef>

namespace testing_support {

void FailNewAt(long n);  // 0 turns it off
long NewCount();         // allocations made on this thread so far
size_t TakeLargestNew(); // the largest one since the last call, in bytes

}  // namespace testing_support
