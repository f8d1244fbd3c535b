// JSON reading for recipes and level files. Editors on Windows like to save
// a UTF-8 byte-order mark; one is skipped here, and only one. The document
// must be exactly one value: cJSON is asked to require the terminating NUL
// after trailing white space, and that NUL must be the one appended after
// the data, so an embedded NUL cannot hide trailing text.
#include "level/json_document.h"

#include <cjson/cJSON.h>

namespace {

bool starts_with_byte_order_mark(const char* text, size_t length)
{
    return length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
           (unsigned char)text[2] == 0xBF;
}

}  // namespace

cJSON* parse_json_document(const char* bytes, size_t size)
{
    const char* text = bytes;
    size_t length = size;
    if (starts_with_byte_order_mark(text, length)) {
        text += 3;
        length -= 3;
    }
    // cJSON would skip a mark of its own as well; after ours, the rest must
    // be one JSON value, and a second mark is none.
    if (starts_with_byte_order_mark(text, length)) return nullptr;
    // The length includes the terminating NUL: cJSON refuses the document
    // when the NUL lies outside the length it is given.
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text, length + 1, &end, 1);
    if (root && end != text + length) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}
