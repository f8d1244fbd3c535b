// Fuzzes the panorama loader on OpenEXR and Radiance HDR byte streams. The
// first byte picks the format (even: .exr, odd: .hdr), the rest is written
// to a scratch file that load_panorama then reads. A load that succeeds must
// hand over a full 2:1 buffer of radiance in [0, 64512]; any buffer left
// behind by a failed load is freed, as the sky cook does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "fuzz_checks.h"
#include "sky/panorama.h"

namespace {

std::string g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = make_scratch_folder("fuzz-panorama");
    if (g_folder.empty()) std::abort();
    std::atexit([] { remove_tree(g_folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string path = g_folder + ((data[0] & 1) ? "/pano.hdr" : "/pano.exr");
    write_input(path, data + 1, size - 1);

    Panorama pano = {};
    if (load_panorama(path.c_str(), &pano)) {
        require(pano.pixels != nullptr, "accepted panorama without pixels");
        require(pano.width >= 4096 && pano.width <= 32768 && pano.height * 2 == pano.width,
                "accepted panorama of a refused size");
        const size_t count = size_t(pano.width) * size_t(pano.height) * 3;
        for (size_t i = 0; i < count; i += 1) {
            const float v = pano.pixels[i];
            require(v >= 0.0f && v <= 64512.0f, "accepted sample outside [0, 64512]");
        }
    }
    std::free(pano.pixels);
    unlink(path.c_str());
    return 0;
}
