// OpenEXR fixture writer on the core C interface. The samples are converted
// to the stored type here, one chunk at a time into planar buffers, so the
// library's encode pipeline only packs and compresses; that keeps the
// fixture's values independent of the library's own conversions, which the
// reader under test relies on.
#include "exr_writer.h"

#include <OpenEXR/openexr.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Writes a float RGB image as a one-part OpenEXR file, computing the stored sample values itself
// by rounding to half, copying floats or truncating to integers. write_exr turns the options into
// a list of ChannelPlan entries, declares the header from it and then walks the tiles or scanline
// chunks from the top down. For each chunk ExrWriter fills one planar buffer per channel and runs
// the library's encode pipeline, which is kept from chunk to chunk. Header calls must come before
// exr_write_header and chunks after it, and the pipeline must be destroyed before its context.
uint16_t exr_float_to_half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    // Patterns above that of infinity are NaNs; they keep their sign but lose their payload.
    if (magnitude > 0x7F800000u) return uint16_t(sign | 0x7E00u);
    // This bound is 65536. Values from 65520 up to it become infinity too, by the rounding carry
    // below: 65520 gives half 0x7BFF with rest 0x1000, and the tie goes up to 0x7C00.
    if (magnitude >= 0x47800000u) return uint16_t(sign | 0x7C00u);
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: the result is a multiple of 2^-24,
        // and scaling by 2^24 is exact, so one rounding to integer is right.
        float scaled;
        std::memcpy(&scaled, &magnitude, sizeof scaled);
        // nearbyint follows the current rounding mode, which is ties to even by default. A result
        // of 1024 is 0x400, the smallest normal half, so the two ranges join without a gap.
        return uint16_t(sign | uint32_t(std::nearbyint(scaled * 16777216.0f)));
    }
    // The exponent bias drops from 127 to 15, a difference of 112: 1.0 goes from 0x3F800000 to
    // 0x07800000, and the shift by 13 then gives 0x3C00.
    uint32_t rebased = magnitude - (112u << 23);
    uint32_t half = rebased >> 13;
    uint32_t rest = rebased & 0x1FFFu;
    // More than half of the dropped 13 bits rounds up, and an exact half does so only when the
    // kept value is odd. A carry out of the mantissa correctly raises the exponent.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return uint16_t(sign | half);
}

namespace {

// One channel to write. Its index in the plan is also the index of its buffer in ExrWriter.
struct ChannelPlan {
    std::string name;
    int component;  // source component 0..2, or -1 for constant 1.0
    int sampling;
};

std::vector<ChannelPlan> plan_channels(const ExrWriteOptions& options)
{
    std::vector<ChannelPlan> plan;
    if (options.channels) {
        std::string list = options.channels;
        size_t start = 0;
        // Names past the eighth are dropped. For "Y,RY" start goes 0, 2, 5, and 5 is past the size
        // of 4, so the loop ends after two channels.
        for (int k = 0; start <= list.size() && k < 8; ++k) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            plan.push_back({list.substr(start, comma - start), k % 3, 1});
            start = comma + 1;
        }
    } else {
        plan = {{"R", 0, 1}, {"G", 1, 1}, {"B", 2, 1}};
    }
    if (options.alpha) plan.push_back({"A", -1, 1});
    // This comes after the alpha push, so with alpha set the sampling applies to A.
    if (!plan.empty()) plan.back().sampling = options.last_channel_sampling;
    return plan;
}

exr_pixel_type_t pixel_type_of(ExrSampleType type)
{
    if (type == ExrSampleType::Half) return EXR_PIXEL_HALF;
    return type == ExrSampleType::Float ? EXR_PIXEL_FLOAT : EXR_PIXEL_UINT;
}

// Fills one channel's planar chunk buffer in the stored type; returns the
// number of samples.
size_t fill_channel(std::vector<uint8_t>& buffer, const ChannelPlan& plan, ExrSampleType type, const float* rgb,
                    int image_width, int x0, int y0, int chunk_width, int chunk_height)
{
    // Sample positions of a subsampled channel are the multiples of its
    // sampling; the library gives the chunk's sample counts, we map back.
    int s = plan.sampling;
    // Rounds up to the first sample at or after the chunk's origin. With s = 2, x0 = 3 and a width
    // of 4, first_x is 2 and columns is 4 - 2 = 2, the texels 4 and 6.
    int first_x = (x0 + s - 1) / s, first_y = (y0 + s - 1) / s;
    int columns = (x0 + chunk_width + s - 1) / s - first_x;
    int rows = (y0 + chunk_height + s - 1) / s - first_y;
    size_t element = type == ExrSampleType::Half ? 2 : 4;
    buffer.resize(size_t(columns) * size_t(rows) * element);
    uint8_t* out = buffer.data();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c, out += element) {
            size_t texel = size_t((first_y + r) * s) * size_t(image_width) + size_t((first_x + c) * s);
            float value = plan.component < 0 ? 1.0f : rgb[texel * 3 + size_t(plan.component)];
            if (type == ExrSampleType::Half) {
                uint16_t h = exr_float_to_half(value);
                std::memcpy(out, &h, 2);
            } else if (type == ExrSampleType::Float) {
                std::memcpy(out, &value, 4);
            } else {
                // Converting a negative, NaN or too large float to uint32_t is undefined, so these
                // are caught first: NaN fails the comparison and gives 0, and values from
                // 4294967040, the largest float below 2^32, give the maximum.
                uint32_t u = value > 0.0f ? (value >= 4294967040.0f ? 0xFFFFFFFFu : uint32_t(value)) : 0u;
                std::memcpy(out, &u, 4);
            }
        }
    return size_t(columns) * size_t(rows);
}

// Owns the context and the pipeline, so that each early return in write_exr releases both through
// the destructor.
struct ExrWriter {
    exr_context_t context = nullptr;
    exr_encode_pipeline_t pipeline = EXR_ENCODE_PIPELINE_INITIALIZER;
    bool pipeline_ready = false;
    std::vector<ChannelPlan> plan;
    std::vector<std::vector<uint8_t>> buffers;

    ~ExrWriter()
    {
        // The pipeline is released through the context, so it has to go first.
        if (pipeline_ready) exr_encoding_destroy(context, &pipeline);
        if (context) exr_finish(&context);
    }

    // Encodes and writes one chunk whose information is already filled in;
    // (x0, y0) is its first texel relative to the data window.
    bool write_chunk(const exr_chunk_info_t& chunk, const float* rgb, int width, int x0, int y0, ExrSampleType type)
    {
        exr_result_t rv = pipeline_ready ? exr_encoding_update(context, 0, &chunk, &pipeline)
                                         : exr_encoding_initialize(context, 0, &chunk, &pipeline);
        if (rv != EXR_ERR_SUCCESS) return false;
        bool first = !pipeline_ready;
        // Set right after the pipeline is initialized, so the destructor frees it even if a later
        // step of this chunk fails.
        pipeline_ready = true;
        for (int c = 0; c < pipeline.channel_count; ++c) {
            exr_coding_channel_info_t& channel = pipeline.channels[c];
            // Channels are matched by name because the file keeps them sorted: a plan of R, G, B
            // meets the pipeline as B, G, R.
            size_t k = 0;
            while (k < plan.size() && plan[k].name != channel.channel_name) ++k;
            if (k == plan.size()) return false;
            size_t samples = fill_channel(buffers[k], plan[k], type, rgb, width, x0, y0, chunk.width, chunk.height);
            // The library's own count must agree with ours, or it would read past the buffer or
            // leave samples out.
            if (samples != size_t(channel.width) * size_t(channel.height)) return false;
            // Set again for each chunk, since the resize in fill_channel may move the buffer. The
            // buffer must stay untouched until the pipeline has run.
            channel.encode_from_ptr = buffers[k].data();
            channel.user_bytes_per_element = channel.bytes_per_element;
            channel.user_data_type = channel.data_type;
            channel.user_pixel_stride = channel.bytes_per_element;
            channel.user_line_stride = channel.width * channel.bytes_per_element;
        }
        // The routines are chosen once, and only after the loop has set the user types and strides
        // on which the choice depends.
        if (first && exr_encoding_choose_default_routines(context, 0, &pipeline) != EXR_ERR_SUCCESS) return false;
        return exr_encoding_run(context, 0, &pipeline) == EXR_ERR_SUCCESS;
    }
};

}  // namespace

bool write_exr(const char* path, int width, int height, const float* rgb, const ExrWriteOptions& options)
{
    if (width <= 0 || height <= 0) return false;
    ExrWriter writer;
    writer.plan = plan_channels(options);
    writer.buffers.resize(writer.plan.size());

    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    if (exr_start_write(&writer.context, path, EXR_WRITE_FILE_DIRECTLY, &init) != EXR_ERR_SUCCESS) {
        writer.context = nullptr;
        return false;
    }
    int part = 0;
    if (exr_add_part(writer.context, "panorama", options.tiled ? EXR_STORAGE_TILED : EXR_STORAGE_SCANLINE, &part) !=
        EXR_ERR_SUCCESS)
        return false;
    exr_attr_box2i_t window;
    window.min.x = options.data_x;
    window.min.y = options.data_y;
    // Window corners are inclusive: a width of 4 at data_x 10 ends at 13. The same box serves as
    // data and display window.
    window.max.x = options.data_x + width - 1;
    window.max.y = options.data_y + height - 1;
    exr_attr_v2f_t center;
    center.x = 0.0f;
    center.y = 0.0f;
    if (exr_initialize_required_attr(writer.context, part, &window, &window, 1.0f, &center, 1.0f,
                                     EXR_LINEORDER_INCREASING_Y,
                                     exr_compression_t(options.compression)) != EXR_ERR_SUCCESS)
        return false;
    if (options.tiled &&
        exr_set_tile_descriptor(writer.context, part, uint32_t(options.tile_size), uint32_t(options.tile_size),
                                EXR_TILE_ONE_LEVEL, EXR_TILE_ROUND_DOWN) != EXR_ERR_SUCCESS)
        return false;
    for (const ChannelPlan& channel : writer.plan)
        if (exr_add_channel(writer.context, part, channel.name.c_str(), pixel_type_of(options.type),
                            EXR_PERCEPTUALLY_LOGARITHMIC, channel.sampling, channel.sampling) != EXR_ERR_SUCCESS)
            return false;
    if (exr_write_header(writer.context) != EXR_ERR_SUCCESS) return false;

    if (options.tiled) {
        int tile = options.tile_size;
        // Tiles at the right and bottom edges may be partly filled: a height of 100 with tiles of
        // 64 gives rows 0 and 1, the second with 36 lines.
        for (int ty = 0; ty * tile < height; ++ty)
            for (int tx = 0; tx * tile < width; ++tx) {
                exr_chunk_info_t chunk;
                if (exr_write_tile_chunk_info(writer.context, part, tx, ty, 0, 0, &chunk) != EXR_ERR_SUCCESS)
                    return false;
                // The chunk information of a tile holds tile numbers, not texels.
                if (!writer.write_chunk(chunk, rgb, width, tx * tile, ty * tile, options.type)) return false;
            }
    } else {
        int32_t lines = 0;
        // The step depends on the compression, for example 1 line without any and 16 with ZIP.
        if (exr_get_scanlines_per_chunk(writer.context, part, &lines) != EXR_ERR_SUCCESS || lines <= 0) return false;
        for (int y = 0; y < height; y += lines) {
            exr_chunk_info_t chunk;
            // The library wants y in data window coordinates, while write_chunk takes it relative
            // to the window to index rgb.
            if (exr_write_scanline_chunk_info(writer.context, part, options.data_y + y, &chunk) != EXR_ERR_SUCCESS)
                return false;
            if (!writer.write_chunk(chunk, rgb, width, 0, y, options.type)) return false;
        }
    }
    if (exr_encoding_destroy(writer.context, &writer.pipeline) != EXR_ERR_SUCCESS) {
        // Cleared on failure as well, so the destructor does not destroy the pipeline a second
        // time.
        writer.pipeline_ready = false;
        return false;
    }
    writer.pipeline_ready = false;
    // Finishing can still fail while the file is completed, so its result decides the return
    // value. The null context then keeps the destructor from finishing again.
    exr_result_t rv = exr_finish(&writer.context);
    writer.context = nullptr;
    return rv == EXR_ERR_SUCCESS;
}
