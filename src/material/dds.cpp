// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "material/dds.h"
#include <cstring>

void fill_dds_header(uint8_t out[kDdsHeaderSize], uint32_t, uint32_t, uint32_t, bool) { std::memset(out, 0, kDdsHeaderSize); }
bool write_dds_header(FILE*, uint32_t, uint32_t, uint32_t, bool) { return false; }
