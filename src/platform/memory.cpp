// Large buffers on Linux: posix_memalign to the huge-page size, then
// madvise. The advice is only a hint: a kernel that declines it leaves an
// ordinary block, which works the same.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t kHugePageBytes = size_t(1) << 21;

}  // namespace

void* allocate_large_block(size_t bytes)
{
    if (bytes < kHugePageBytes) return std::malloc(bytes);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePageBytes, bytes) != 0) return nullptr;
    (void)madvise(block, bytes - bytes % kHugePageBytes, MADV_HUGEPAGE);
    return block;
}
