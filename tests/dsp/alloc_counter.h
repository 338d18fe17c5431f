// Counts calls of the global operator new in the test binary that links
// alloc_counter.cpp, so a test can show that a call allocates nothing.
#pragma once

namespace echolad::test {
long AllocationCount();
}
