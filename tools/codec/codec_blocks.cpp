// The shared encode driver of the harness: fixed-size input records in,
// 16-byte blocks out, run on the worker pool with a chosen thread count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_commands.h"
#include "common/paths.h"
#include "pool/pool.h"

namespace {

// Encodes a file of fixed-size records into a file of 16-byte blocks, using a per-record function
// supplied by the caller. The options are checked first, then the input is read whole and split
// into items for the worker pool, which share one read-only job description. Workers write
// straight to their blocks' final positions in a preallocated buffer. That buffer is written out
// after the pool has stopped, and a timing line goes to the error stream.
struct BlockJob {
    const uint8_t* input;
    uint8_t* output;
    size_t record_size;
    size_t count;
    CodecRecordFn encode;
    SimdPath path;
};

// One item is a run of 64 records, so the pool's per-item cost stays small.
constexpr size_t kRecordsPerItem = 64;

// The last item may be short, so its end is clamped: with 100 records, item 0 covers 0 to 63 and
// item 1 covers 64 to 99. Items touch separate output ranges, so they need no locking.
void encode_item(void* context, uint32_t item, uint32_t)
{
    const BlockJob* job = static_cast<const BlockJob*>(context);
    const size_t first = static_cast<size_t>(item) * kRecordsPerItem;
    const size_t last = first + kRecordsPerItem < job->count ? first + kRecordsPerItem : job->count;
    for (size_t i = first; i < last; ++i) {
        job->encode(job->input + i * job->record_size, job->output + i * 16, job->path);
    }
}

bool parse_threads(const char* text, uint32_t* threads)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Requires the whole text to be a number: "12x" stops at the x. Negative or overflowing input
    // becomes a huge value and fails the upper limit. Zero is refused too, as it stands for "not
    // given" in run_block_command.
    if (text[0] == '\0' || *end != '\0' || value == 0 || value > 14) return false;
    *threads = static_cast<uint32_t>(value);
    return true;
}

// The options after IN and OUT: "--threads N" and "--path P", each at most
// once. False after printing the usage or the error line.
bool parse_block_options(int argc, char** argv, uint32_t* threads, SimdPath* path)
{
    bool seen_threads = false, seen_path = false;
    for (int i = 4; i < argc; i += 2) {
        // A repeated option matches neither flag and so ends in the usage message.
        const bool is_threads = std::strcmp(argv[i], "--threads") == 0 && !seen_threads;
        const bool is_path = std::strcmp(argv[i], "--path") == 0 && !seen_path;
        if (i + 1 >= argc || (!is_threads && !is_path)) {
            std::fprintf(stderr, "usage: tavrole-codec %s IN OUT [--threads N] [--path scalar|sse2|avx2]\n", argv[1]);
            return false;
        }
        if (is_threads && !parse_threads(argv[i + 1], threads)) {
            std::fprintf(stderr, "Expected a thread count of 1..14: %s\n", argv[i + 1]);
            return false;
        }
        if (is_path && !simd_path_from_name(argv[i + 1], path)) {
            std::fprintf(stderr, "Expected a vector path scalar, sse2 or avx2: %s\n", argv[i + 1]);
            return false;
        }
        // Checked before any input is read, since a known name may still be a path this machine
        // cannot run.
        if (is_path && !simd_path_available(*path)) {
            std::fprintf(stderr, "This build or processor cannot run the vector path: %s\n", argv[i + 1]);
            return false;
        }
        seen_threads = seen_threads || is_threads;
        seen_path = seen_path || is_path;
    }
    return true;
}

}  // namespace

int run_block_command(int argc, char** argv, size_t record_size, CodecRecordFn encode)
{
    // Stays 0 without the option; the count actually used is read back from the pool.
    uint32_t threads = 0;
    SimdPath path = fastest_simd_path();
    if (argc < 4) {
        std::fprintf(stderr, "usage: tavrole-codec %s IN OUT [--threads N] [--path scalar|sse2|avx2]\n", argv[1]);
        return 1;
    }
    if (!parse_block_options(argc, argv, &threads, &path)) return 1;
    size_t size = 0;
    char* input = read_whole_file(argv[2], 1ull << 34, &size);
    if (!input) {
        std::fprintf(stderr, "Cannot read input: %s\n", argv[2]);
        return 1;
    }
    if (size % record_size != 0) {
        std::fprintf(stderr, "Input size %zu is not a multiple of %zu bytes: %s\n", size, record_size, argv[2]);
        std::free(input);
        return 1;
    }
    const size_t count = size / record_size;
    // Sized up front so that workers can write without it moving. Empty input gives zero items and
    // an empty output file.
    std::vector<uint8_t> output(count * 16);
    WorkerPool* pool = new WorkerPool();
    if (!pool_start(pool, threads)) {
        std::fprintf(stderr, "Cannot start the worker pool\n");
        delete pool;
        std::free(input);
        return 1;
    }
    // Has to be read before the pool is deleted below.
    const uint32_t used_threads = pool->thread_count;
    BlockJob job = {reinterpret_cast<const uint8_t*>(input), output.data(), record_size, count, encode, path};
    const auto start = std::chrono::steady_clock::now();
    // Rounds up so a partial run gets its own item: 100 records give (100 + 63) / 64 = 2. The
    // clock covers encoding alone, not file access.
    parallel_for(pool, static_cast<uint32_t>((count + kRecordsPerItem - 1) / kRecordsPerItem), &job, encode_item);
    const auto stop = std::chrono::steady_clock::now();
    pool_stop(pool);
    delete pool;
    std::free(input);

    FILE* out = std::fopen(argv[3], "wb");
    const bool written = out && std::fwrite(output.data(), 1, output.size(), out) == output.size();
    // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
    // write.
    if (out && std::fclose(out) != 0) {
        std::fprintf(stderr, "Cannot write output: %s\n", argv[3]);
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "Cannot write output: %s\n", argv[3]);
        return 1;
    }
    const double seconds = std::chrono::duration<double>(stop - start).count();
    std::fprintf(stderr, "encoded %zu blocks in %.3f s (%.0f blocks/s, %u threads, %s)\n", count, seconds,
                 seconds > 0 ? static_cast<double>(count) / seconds : 0.0, used_threads, simd_path_name(path));
    return 0;
}
