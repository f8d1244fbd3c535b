// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "codec/bc7.h"
#include <cstring>

bool bc7_encode_block(uint8_t out[16], const uint8_t*, const Bc7Params&) { std::memset(out, 0, 16); return false; }
