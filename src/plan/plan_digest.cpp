// SHA-256 through libcrypto's EVP interface. A file is read in pieces of
// 1 MiB, so the largest panorama never sits in memory whole. A cook key
// hashes the digests of the cooker and of each input rather than their
// bytes again: a digest stands for its bytes, and the cooker and a shared
// input are read once per plan however many cooks use them.
#include "plan/plan_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kReadPiece = 1 << 20;

void add_bytes(EVP_MD_CTX* context, const void* bytes, uint32_t size)
{
    uint8_t length[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    EVP_DigestUpdate(context, length, sizeof length);
    EVP_DigestUpdate(context, bytes, size);
}

void add_text(EVP_MD_CTX* context, const char* text)
{
    add_bytes(context, text, uint32_t(std::strlen(text)));
}

}  // namespace

bool sha256_file(const char* path, Sha256* digest)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t* piece = static_cast<uint8_t*>(std::malloc(kReadPiece));
    bool ok = context && piece && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    while (ok) {
        const size_t got = std::fread(piece, 1, kReadPiece, file);
        if (got > 0) ok = EVP_DigestUpdate(context, piece, got) == 1;
        if (got < kReadPiece) {
            ok = ok && !std::ferror(file);
            break;
        }
    }
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest->bytes, &size) == 1 && size == sizeof digest->bytes;
    std::free(piece);
    EVP_MD_CTX_free(context);
    std::fclose(file);
    return ok;
}

Sha256 cook_key(const Sha256& cooker, const CookKeyParts& parts)
{
    Sha256 key = {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) std::abort();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    add_text(context, "tavrole-plan cook key 1");
    add_bytes(context, cooker.bytes, sizeof cooker.bytes);
    add_text(context, parts.kind);
    add_text(context, parts.name);
    uint32_t bits = 0;
    std::memcpy(&bits, &parts.relief, sizeof bits);
    const uint8_t relief[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    add_bytes(context, relief, sizeof relief);
    add_text(context, parts.decoder);
    for (const Sha256* input : parts.inputs) {
        if (input)
            add_bytes(context, input->bytes, sizeof input->bytes);
        else
            add_bytes(context, "", 0);
    }
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, key.bytes, &size);
    EVP_MD_CTX_free(context);
    return key;
}

std::string sha256_hex(const Sha256& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest.bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
