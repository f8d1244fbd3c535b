// A small self-contained PNG encoder for fixtures: rows filtered with Sub,
// compressed as one fixed-Huffman deflate block with greedy LZ77 matches
// (one hash head per 3-byte prefix, 32 KiB window), in a zlib stream with
// its Adler-32, chunks with their CRC-32. Small files, no dependencies.
#include "png_writer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// write_png builds the complete file in memory and writes it in one go: filtered rows go through
// zlib_compress, and put_chunk frames the result. At each position the compressor emits either a
// literal or a match, and both end in one BitWriter, which carries a partly filled byte between
// symbols. Calls must therefore follow stream order, with the flush after the end symbol. The
// Adler-32 covers the uncompressed rows, while the CRC-32 covers each chunk's type and stored
// data.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t;
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and exit lets a caller start from 0 and pass a result back in to continue
    // over more data.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Reducing at each step keeps the sums from overflowing. The single byte 0x61 gives a = b = 98, so
// 0x00620062.
uint32_t adler32(const uint8_t* data, size_t size)
{
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Between calls count is 0..7. put does not mask value, so it must have no bits set above its low
// n. The output vector must outlive the writer.
struct BitWriter {
    std::vector<uint8_t>& out;
    uint32_t bits = 0;
    int count = 0;
    // Writes value's low n bits, least significant first.
    void put(uint32_t value, int n)
    {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // Writes a Huffman code, most significant bit first.
    void put_code(uint32_t code, int n)
    {
        // put sends the lowest bit first, so the code is mirrored: 7-bit 0000001 becomes 1000000.
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    }
    // Pads the last byte with zero bits, so the checksum that follows starts on a byte boundary.
    void flush()
    {
        if (count > 0) out.push_back(uint8_t(bits));
        bits = 0;
        count = 0;
    }
};

// Also takes the end symbol 256 and the length symbols from 257 up. Symbol 200 becomes 0x190 + 56
// = 0x1C8 in 9 bits.
void put_literal(BitWriter& w, uint32_t symbol)
{
    if (symbol < 144)
        w.put_code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.put_code(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        w.put_code(symbol - 256, 7);
    else
        w.put_code(0xC0 + (symbol - 280), 8);
}

// Entry l belongs to symbol 257 + l. Length 258 has its own entry without extra bits, so the
// last-entry-not-above search picks it.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Needs length 3..258 and distance 1..32768; smaller values would run the searches below index 0.
// Length 20 at distance 300 gives symbol 269 with extra 1 in 2 bits, then distance code 16 with
// extra 43 in 7 bits.
void put_match(BitWriter& w, uint32_t length, uint32_t distance)
{
    int l = 28;
    while (kLengthBase[l] > length) --l;
    put_literal(w, 257 + l);
    w.put(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) --d;
    w.put_code(uint32_t(d), 5);
    w.put(distance - kDistanceBase[d], kDistanceExtra[d]);
}

// zlib stream of data: one final fixed-Huffman block.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    BitWriter w{out};
    w.put(1, 1);  // final block
    w.put(1, 2);  // fixed Huffman codes
    const size_t size = data.size();
    const uint32_t kHashSize = 1u << 15;
    std::vector<int64_t> head(kHashSize, -1);
    size_t i = 0;
    while (i < size) {
        uint32_t best = 0, best_distance = 0;
        if (i + 3 <= size) {
            // Different prefixes can share a hash, so the candidate is compared byte by byte
            // before use.
            uint32_t hash = ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHashSize - 1);
            int64_t candidate = head[hash];
            // Only positions where a symbol starts are recorded; those skipped inside a match are
            // not, which can miss matches but never yields a wrong one.
            head[hash] = int64_t(i);
            if (candidate >= 0 && i - size_t(candidate) <= 32768) {
                // The limit keeps reads inside data. A match may overlap itself: ten equal bytes
                // become one literal and a match of length 9 at distance 1.
                size_t limit = size - i < 258 ? size - i : 258;
                uint32_t length = 0;
                while (length < limit && data[size_t(candidate) + length] == data[i + length]) ++length;
                if (length >= 3) {
                    best = length;
                    best_distance = uint32_t(i - size_t(candidate));
                }
            }
        }
        if (best) {
            put_match(w, best, best_distance);
            i += best;
        } else {
            put_literal(w, data[i]);
            ++i;
        }
    }
    put_literal(w, 256);
    w.flush();
    uint32_t check = adler32(data.data(), size);
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(check >> s));
    return out;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length field counts only the data, and the CRC leaves that field out, so start is taken
// after it. An empty chunk may pass null data.
void put_chunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t size)
{
    put_be32(file, uint32_t(size));
    size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data, data + size);
    put_be32(file, crc32_update(0, file.data() + start, size + 4));
}

}  // namespace

bool write_png(const char* path, int width, int height, int channels, int bit_depth, const void* samples)
{
    // Indexed by channel count; slot 0 is filler, as the check below rejects 0 channels.
    static const uint8_t kColorType[5] = {0, 0, 4, 2, 6};
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16)) return false;
    const size_t pixel_bytes = size_t(channels) * (bit_depth / 8);
    const size_t row_bytes = pixel_bytes * size_t(width);

    // Big-endian samples, each row prefixed by filter type 1 (Sub).
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * size_t(height));
    std::vector<uint8_t> row(row_bytes);
    for (int y = 0; y < height; ++y) {
        if (bit_depth == 8) {
            std::memcpy(row.data(), static_cast<const uint8_t*>(samples) + row_bytes * size_t(y), row_bytes);
        } else {
            // 16-bit samples are read in host order and split by shifts, so the file is big-endian
            // on any machine.
            const uint16_t* src = static_cast<const uint16_t*>(samples) + row_bytes / 2 * size_t(y);
            for (size_t k = 0; k < row_bytes / 2; ++k) {
                row[2 * k] = uint8_t(src[k] >> 8);
                row[2 * k + 1] = uint8_t(src[k]);
            }
        }
        // The left pixel is read from the unfiltered row, and differences wrap modulo 256: 10
        // after 250 is stored as 16. The first pixel has no left neighbour and is stored as is.
        raw.push_back(1);
        for (size_t k = 0; k < row_bytes; ++k)
            raw.push_back(uint8_t(row[k] - (k >= pixel_bytes ? row[k - pixel_bytes] : 0)));
    }

    std::vector<uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    put_be32(header, uint32_t(width));
    put_be32(header, uint32_t(height));
    header.push_back(uint8_t(bit_depth));
    header.push_back(kColorType[channels]);
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filtering
    header.push_back(0);  // not interlaced
    put_chunk(file, "IHDR", header.data(), header.size());
    std::vector<uint8_t> compressed = zlib_compress(raw);
    put_chunk(file, "IDAT", compressed.data(), compressed.size());
    put_chunk(file, "IEND", nullptr, 0);

    FILE* out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (fclose(out) != 0) ok = false;
    return ok;
}
