// Large buffers on Windows: plain malloc blocks (large pages there need a
// privilege that a cook does not hold).
#include "platform/memory.h"

#include <cstdlib>

void* allocate_large_block(size_t bytes)
{
    return std::malloc(bytes);
}
