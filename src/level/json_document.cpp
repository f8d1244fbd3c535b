// JSON reading for recipes and level files. Editors on Windows like to save
// a UTF-8 byte-order mark, which cJSON does not accept, so it is skipped
// here. The document must be exactly one value: cJSON is asked to require
// the terminating NUL after trailing white space, and that NUL must be the
// one appended after the data, so an embedded NUL cannot hide trailing text.
#include "level/json_document.h"

#include <cjson/cJSON.h>

#include "platform/expect.h"

void JsonTreeDeleter::operator()(cJSON* root) const
{
    cJSON_Delete(root);
}

JsonTree parse_json_document(const char* bytes, size_t size)
{
    TAVROLE_EXPECT(bytes != nullptr && bytes[size] == '\0');
    const char* text = bytes;
    size_t length = size;
    if (length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF) {
        text += 3;
        length -= 3;
    }
    // The length includes the terminating NUL: cJSON refuses the document
    // when the NUL lies outside the length it is given.
    const char* end = nullptr;
    JsonTree root(cJSON_ParseWithLengthOpts(text, length + 1, &end, 1));
    if (root && end != text + length) return JsonTree();
    return root;
}
