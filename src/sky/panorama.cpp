// Panorama input. OpenEXR files go through the library's core reading
// interface: one decode pipeline walks the chunks of part 0 (scanline blocks
// or level-0 tiles) and the library converts R, G and B from whatever they
// are stored as straight into the interleaved float panorama, using the
// destination strides, so no intermediate copy is made. Radiance files go
// through stb_image. Both end in the same radiance range check, because the
// sky cook's half-float encoder cannot represent values outside
// [0, 64512] and must never see a NaN.
//
// The file is opened once and both decoders read it through that handle:
// OpenEXR through read and size callbacks on it, stb_image through a C
// stream on it. A file swapped after the header was read cannot change
// what the rest of the decode sees.
#include "sky/panorama.h"

#include <OpenEXR/openexr.h>
#include <stb/stb_image.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "common/paths.h"
#include "platform/expect.h"
#include "platform/owned.h"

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

// An OpenEXR reading context, finished at the end of its scope.
struct ExrContextFinisher {
    void operator()(exr_context_t context) const { exr_finish(&context); }
};
using ExrContext = std::unique_ptr<std::remove_pointer_t<exr_context_t>, ExrContextFinisher>;

// The decode pipeline of one file, destroyed at the end of its scope once
// it was initialised on a first chunk.
struct ExrPipeline {
    exr_context_t context;
    exr_decode_pipeline_t pipeline = EXR_DECODE_PIPELINE_INITIALIZER;
    bool initialised = false;

    explicit ExrPipeline(exr_context_t owner) : context(owner) {}
    ExrPipeline(const ExrPipeline&) = delete;
    ExrPipeline& operator=(const ExrPipeline&) = delete;
    ~ExrPipeline()
    {
        if (initialised) exr_decoding_destroy(context, &pipeline);
    }
};

// Decodes the chunk whose top-left texel is (x, y): the pipeline is
// initialised on the first chunk and updated for every later one.
bool decode_exr_chunk(ExrPipeline& decoder, Panorama& pano, bool tiled, int32_t chunk_width, int32_t chunk_height,
                      int32_t min_y, int64_t x, int64_t y)
{
    exr_context_t context = decoder.context;
    exr_chunk_info_t chunk;
    exr_result_t rv =
        tiled ? exr_read_tile_chunk_info(context, 0, int(x / chunk_width), int(y / chunk_height), 0, 0, &chunk)
              : exr_read_scanline_chunk_info(context, 0, int(y + min_y), &chunk);
    if (rv != EXR_ERR_SUCCESS) return false;
    const bool first = !decoder.initialised;
    rv = first ? exr_decoding_initialize(context, 0, &chunk, &decoder.pipeline)
               : exr_decoding_update(context, 0, &chunk, &decoder.pipeline);
    if (rv != EXR_ERR_SUCCESS) return false;
    decoder.initialised = true;
    if (!route_rgb_channels(decoder.pipeline, pano, x, y)) return false;
    if (first && exr_decoding_choose_default_routines(context, 0, &decoder.pipeline) != EXR_ERR_SUCCESS) return false;
    return exr_decoding_run(context, 0, &decoder.pipeline) == EXR_ERR_SUCCESS;
}

// Walks all chunks of level (0, 0) of part 0 with one pipeline; stops at
// the first chunk that fails.
bool decode_exr_chunks(exr_context_t context, Panorama& pano, bool tiled, int32_t chunk_width, int32_t chunk_height,
                       int32_t min_y)
{
    ExrPipeline decoder(context);
    for (int64_t y = 0; y < pano.height; y += chunk_height) {
        for (int64_t x = 0; x < pano.width; x += chunk_width) {
            if (!decode_exr_chunk(decoder, pano, tiled, chunk_width, chunk_height, min_y, x, y)) return false;
        }
    }
    return true;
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

// The library reads the file through these two callbacks on the open
// handle instead of opening the path itself. Reads and failures behave as
// the library's own file stream: a short count at the end of the file, -1
// and a line through the library's error handler on a read error.
int64_t exr_read_handle(exr_const_context_t context, void* user, void* buffer, uint64_t size, uint64_t offset,
                        exr_stream_error_func_ptr_t error)
{
    const FileHandle file = *static_cast<const FileHandle*>(user);
    const int64_t got = read_at(file, buffer, size_t(size), offset);
    if (got < 0) error(context, EXR_ERR_READ_IO, "Unable to read %" PRIu64 " bytes", size);
    return got;
}

int64_t exr_handle_size(exr_const_context_t, void* user)
{
    uint64_t size = 0;
    return handle_size(*static_cast<const FileHandle*>(user), &size) ? int64_t(size) : -1;
}

bool load_exr(FileHandle file, const char* path, Panorama& pano)
{
    if (file == kNoHandle) return print_error("Cannot open EXR", path);
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &file;
    init.read_fn = exr_read_handle;
    init.size_fn = exr_handle_size;
    init.max_image_width = 32768;
    init.max_image_height = 16384;
    exr_context_t started = nullptr;
    const exr_result_t rv = exr_start_read(&started, path, &init);
    const ExrContext context(started);  // finished on every path, also when the start failed half-way
    if (rv != EXR_ERR_SUCCESS) return print_error("Cannot open EXR", path);
    return decode_exr_rgb(context.get(), pano);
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

bool load_hdr(FileHandle file, const char* path, Panorama& pano)
{
    // The format test and the header query leave the stream at its start.
    OwnedStream stream(file != kNoHandle ? open_stream(file, "rb") : nullptr);
    int width = 0, height = 0, channels = 0;
    if (!stream || !stbi_is_hdr_from_file(stream.get()) ||
        !stbi_info_from_file(stream.get(), &width, &height, &channels) || !check_panorama_size(width, height))
        return print_error("Invalid Radiance HDR", path);
    int decoded_width = 0, decoded_height = 0;
    HdrFeed feed = {stream.get(), false};
    const stbi_io_callbacks callbacks = {hdr_feed_read, hdr_feed_skip, hdr_feed_eof};
    pano.pixels = stbi_loadf_from_callbacks(&callbacks, &feed, &decoded_width, &decoded_height, &channels, 3);
    stream.reset();
    if (!pano.pixels || feed.overrun) return print_error("Cannot decode Radiance HDR", path);
    // The decoder reads the header again; it must agree with the one the
    // size rule passed.
    if (decoded_width != width || decoded_height != height) return print_error("Cannot decode Radiance HDR", path);
    pano.width = decoded_width;
    pano.height = decoded_height;
    return true;
}

enum class PanoramaFormat { None, Exr, Hdr };

// The format by the extension: the text from the last "." of the whole path.
PanoramaFormat extension_kind(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (dot && equals_ignore_case(dot, ".exr")) return PanoramaFormat::Exr;
    if (dot && equals_ignore_case(dot, ".hdr")) return PanoramaFormat::Hdr;
    return PanoramaFormat::None;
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
    TAVROLE_EXPECT(path != nullptr && out != nullptr && out->pixels == nullptr);
    if (extension_kind(path) == PanoramaFormat::None) return print_error("Expected .exr or .hdr panorama", path);
    OwnedHandle file;
    if (open_input_file(path, &file) == OpenStatus::Unsafe) return false;
    return load_opened_panorama(file.get(), path, out);
}

bool load_opened_panorama(FileHandle file, const char* path, Panorama* out)
{
    TAVROLE_EXPECT(path != nullptr && out != nullptr && out->pixels == nullptr);
    const PanoramaFormat format = extension_kind(path);
    if (format == PanoramaFormat::None) return print_error("Expected .exr or .hdr panorama", path);
    if (format == PanoramaFormat::Exr ? !load_exr(file, path, *out) : !load_hdr(file, path, *out)) return false;
    return check_radiance(*out, path);
}
