// Panorama input. OpenEXR files go through the library's core reading
// interface: one decode pipeline walks the chunks of part 0 (scanline blocks
// or level-0 tiles) and the library converts R, G and B from whatever they
// are stored as straight into the interleaved float panorama, using the
// destination strides, so no intermediate copy is made. Radiance files go
// through stb_image. Both end in the same radiance range check, because the
// sky cook's half-float encoder cannot represent values outside
// [0, 64512] and must never see a NaN.
#include "sky/panorama.h"

#include <OpenEXR/openexr.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/paths.h"

namespace {

const char kSizeMessage[] = "Expected a 2:1 HDR panorama, 4096..32768 pixels wide";
const char kRangeMessage[] = "Expected finite linear radiance in [0,64512]";

// Points the pipeline's R, G and B channels at their interleaved place in
// the panorama for the chunk whose top-left texel is (x, y); every other
// channel is left without a destination and so is skipped.
bool route_rgb_channels(exr_decode_pipeline_t& pipeline, Panorama& pano, int64_t x, int64_t y)
{
    bool found[3] = {false, false, false};
    for (int16_t i = 0; i < pipeline.channel_count; ++i) {
        exr_coding_channel_info_t& channel = pipeline.channels[i];
        channel.decode_to_ptr = nullptr;
        const char* name = channel.channel_name;
        int c = std::strcmp(name, "R") == 0   ? 0
                : std::strcmp(name, "G") == 0 ? 1
                : std::strcmp(name, "B") == 0 ? 2
                                              : -1;
        if (c < 0) continue;
        if (channel.x_samples != 1 || channel.y_samples != 1) return false;
        channel.user_bytes_per_element = 4;
        channel.user_data_type = EXR_PIXEL_FLOAT;
        channel.user_pixel_stride = 12;
        channel.user_line_stride = pano.width * 12;
        size_t first = (size_t(y) * size_t(pano.width) + size_t(x)) * 3 + size_t(c);
        channel.decode_to_ptr = reinterpret_cast<uint8_t*>(pano.pixels + first);
        found[c] = true;
    }
    return found[0] && found[1] && found[2];
}

// Walks all chunks of level (0, 0) of part 0 with one pipeline, initialised
// on the first chunk and updated for every later one.
bool decode_exr_chunks(exr_context_t context, Panorama& pano, bool tiled, int32_t chunk_width,
                       int32_t chunk_height, int32_t min_y)
{
    exr_decode_pipeline_t pipeline = EXR_DECODE_PIPELINE_INITIALIZER;
    bool initialised = false;
    bool ok = true;
    for (int64_t y = 0; ok && y < pano.height; y += chunk_height) {
        for (int64_t x = 0; ok && x < pano.width; x += chunk_width) {
            exr_chunk_info_t chunk;
            exr_result_t rv = tiled ? exr_read_tile_chunk_info(context, 0, int(x / chunk_width), int(y / chunk_height),
                                                               0, 0, &chunk)
                                    : exr_read_scanline_chunk_info(context, 0, int(y + min_y), &chunk);
            if (rv != EXR_ERR_SUCCESS) {
                ok = false;
                break;
            }
            bool first = !initialised;
            rv = first ? exr_decoding_initialize(context, 0, &chunk, &pipeline)
                       : exr_decoding_update(context, 0, &chunk, &pipeline);
            if (rv != EXR_ERR_SUCCESS) {
                ok = false;
                break;
            }
            initialised = true;
            if (!route_rgb_channels(pipeline, pano, x, y)) {
                ok = false;
                break;
            }
            if (first && exr_decoding_choose_default_routines(context, 0, &pipeline) != EXR_ERR_SUCCESS) {
                ok = false;
                break;
            }
            if (exr_decoding_run(context, 0, &pipeline) != EXR_ERR_SUCCESS) ok = false;
        }
    }
    if (initialised) exr_decoding_destroy(context, &pipeline);
    return ok;
}

// Decodes the R, G and B channels of part 0 into a freshly allocated
// panorama. The size, storage and chunk-size queries fail quietly (the
// library has reported them); decode failures print one line.
bool decode_exr_rgb(exr_context_t context, Panorama& pano)
{
    exr_attr_box2i_t window;
    exr_storage_t storage;
    if (exr_get_data_window(context, 0, &window) != EXR_ERR_SUCCESS) return false;
    if (exr_get_storage(context, 0, &storage) != EXR_ERR_SUCCESS) return false;
    int64_t width = int64_t(window.max.x) - int64_t(window.min.x) + 1;
    int64_t height = int64_t(window.max.y) - int64_t(window.min.y) + 1;
    if (!check_panorama_size(width, height)) return false;
    pano.width = int32_t(width);
    pano.height = int32_t(height);

    int32_t chunk_width = 0, chunk_height = 0;
    bool tiled = storage == EXR_STORAGE_TILED;
    if (tiled) {
        if (exr_get_tile_sizes(context, 0, 0, 0, &chunk_width, &chunk_height) != EXR_ERR_SUCCESS) return false;
    } else if (storage == EXR_STORAGE_SCANLINE) {
        chunk_width = pano.width;
        if (exr_get_scanlines_per_chunk(context, 0, &chunk_height) != EXR_ERR_SUCCESS)
            return print_error("Expected a scanline or tiled RGB EXR", "");
    } else {
        return print_error("Expected a scanline or tiled RGB EXR", "");
    }
    if (chunk_width <= 0 || chunk_height <= 0) return false;

    // Up to 6 GiB; a failed allocation is a failed decode, never a write
    // through a null buffer.
    pano.pixels = static_cast<float*>(std::malloc(size_t(width) * size_t(height) * 3 * sizeof(float)));
    if (!pano.pixels || !decode_exr_chunks(context, pano, tiled, chunk_width, chunk_height, window.min.y))
        return print_error("Cannot decode EXR RGB channels", "");
    return true;
}

bool load_exr(const char* path, Panorama& pano)
{
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.max_image_width = 32768;
    init.max_image_height = 16384;
    exr_context_t context = nullptr;
    if (exr_start_read(&context, path, &init) != EXR_ERR_SUCCESS) {
        if (context) exr_finish(&context);
        return print_error("Cannot open EXR", path);
    }
    bool ok = decode_exr_rgb(context, pano);
    exr_finish(&context);
    return ok;
}

// stb_image reads zero bytes past the end of a file: a file cut short at a
// scanline decodes as black rows, and one cut inside a run-length scanline
// keeps the decoder spinning forever, since a zero run count makes no
// progress. The file therefore reaches the decoder through callbacks that
// note any read past its end and hand out 0xFF bytes there instead, which
// every scanline form consumes, so the decoder stops and the load fails.
// The decoder refills its buffer with large reads, which may end short at
// the end of a whole file, but fetches the rest of a flat texel's four
// bytes directly: a short answer there is a file cut inside that texel.
constexpr int kHdrTexelBytes = 4;

struct HdrFeed {
    FILE* file;
    bool overrun;
};

int hdr_feed_read(void* user, char* data, int size)
{
    HdrFeed* feed = static_cast<HdrFeed*>(user);
    if (size <= 0) return 0;
    const size_t got = std::fread(data, 1, size_t(size), feed->file);
    if (got > 0 && (got == size_t(size) || size > kHdrTexelBytes)) return int(got);
    feed->overrun = true;
    const size_t end = got > 0 ? size_t(size) : 1;
    for (size_t i = got; i < end; ++i) data[i] = char(0xFF);
    return int(end);
}

void hdr_feed_skip(void* user, int n)
{
    std::fseek(static_cast<HdrFeed*>(user)->file, n, SEEK_CUR);
}

int hdr_feed_eof(void* user)
{
    FILE* file = static_cast<HdrFeed*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

bool load_hdr(const char* path, Panorama& pano)
{
    int width = 0, height = 0, channels = 0;
    if (!stbi_is_hdr(path) || !stbi_info(path, &width, &height, &channels) || !check_panorama_size(width, height))
        return print_error("Invalid Radiance HDR", path);
    int decoded_width = 0, decoded_height = 0;
    HdrFeed feed = {std::fopen(path, "rb"), false};
    if (!feed.file) return print_error("Cannot decode Radiance HDR", path);
    const stbi_io_callbacks callbacks = {hdr_feed_read, hdr_feed_skip, hdr_feed_eof};
    pano.pixels = stbi_loadf_from_callbacks(&callbacks, &feed, &decoded_width, &decoded_height, &channels, 3);
    std::fclose(feed.file);
    if (!pano.pixels || feed.overrun) return print_error("Cannot decode Radiance HDR", path);
    // The file is opened twice; one replaced in between must not slip past
    // the size rule.
    if (decoded_width != width || decoded_height != height) return print_error("Cannot decode Radiance HDR", path);
    pano.width = decoded_width;
    pano.height = decoded_height;
    return true;
}

// Every sample must lie in [0, 64512]; written so that NaN fails too.
bool check_radiance(const Panorama& pano, const char* path)
{
    size_t count = size_t(pano.width) * size_t(pano.height) * 3;
    for (size_t i = 0; i < count; ++i) {
        float v = pano.pixels[i];
        if (!(v >= 0.0f && v <= 64512.0f)) return print_error(kRangeMessage, path);
    }
    return true;
}

}  // namespace

bool check_panorama_size(int64_t width, int64_t height)
{
    // Unsigned difference: one comparison covers both ends, negatives included.
    if (uint64_t(width) - 4096u <= 28672u && width % 2 == 0 && height == width / 2) return true;
    return print_error(kSizeMessage, "");
}

bool load_panorama(const char* path, Panorama* out)
{
    const char* dot = std::strrchr(path, '.');
    bool exr = dot && equals_ignore_case(dot, ".exr");
    bool hdr = dot && equals_ignore_case(dot, ".hdr");
    if (!exr && !hdr) return print_error("Expected .exr or .hdr panorama", path);
    if (exr ? !load_exr(path, *out) : !load_hdr(path, *out)) return false;
    return check_radiance(*out, path);
}
