// Large working buffers (tens of MiB, filled once and read many times). On
// Linux they are aligned to 2 MiB and advised for transparent huge pages,
// so that the first pass over them takes one page fault per 2 MiB instead of
// one per 4 KiB; on Windows they are plain malloc blocks. Either way the
// block is released with free. Caller: the material cook's surface.
#pragma once
#include <cstddef>

// A block of bytes for a large buffer, or null when it cannot be allocated.
void* allocate_large_block(size_t bytes);
