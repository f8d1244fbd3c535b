// SHA-256 digests of files and the cook keys built from them, through
// OpenSSL's libcrypto. A cook key names one cook's outputs in the plan's
// cache: equal keys mean equal outputs, so levels share the cook.
// Callers: the plan reader.
#pragma once
#include <cstdint>
#include <string>

struct Sha256 {
    uint8_t bytes[32];
};

// What a cook is: its kind and every parameter that changes its outputs.
// Inputs are given by their digests; an absent input has none.
struct CookKeyParts {
    const char* kind;         // "material" or "sky"
    const char* name;         // the asset name (it names the output files)
    float relief;             // materials only; 0 for skies
    const char* decoder;      // skies: "exr" or "hdr" (the extension picks the decoder); "" for materials
    const Sha256* inputs[5];  // materials: albedo, height, normal, ao, emission; skies: the panorama first
};

// Digest of a whole file; false (silent) when it cannot be read.
bool sha256_file(const char* path, Sha256* digest);

// The key of one cook: a digest over a version tag, the cooker's digest and
// the parts, each field length-prefixed so that no two parts read alike.
Sha256 cook_key(const Sha256& cooker, const CookKeyParts& parts);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256& digest);
