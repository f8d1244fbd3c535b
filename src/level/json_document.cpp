// JSON reading for recipes and level files. Editors on Windows like to save
// a UTF-8 byte-order mark; one is skipped here, and only one. The document
// must be exactly one value: cJSON is asked to require the terminating NUL
// after trailing white space, and that NUL must be the one appended after
// the data, so an embedded NUL cannot hide trailing text.
//
// A light pass over the text first bounds the number of values the tree
// would hold, so that a large file of tiny values is refused before cJSON
// allocates a node for each of them.
#include "level/json_document.h"

#include <cjson/cJSON.h>

#include "platform/expect.h"

namespace {

bool starts_with_byte_order_mark(const char* text, size_t length)
{
    return length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
           (unsigned char)text[2] == 0xBF;
}

// An upper bound on the number of values in a document: every value but
// the root is the first member of an object or array or follows a comma, so
// the values number at most one plus the opening brackets and the commas
// outside strings (exactly that for non-empty arrays of scalars).
size_t bound_json_values(const char* text, size_t length)
{
    size_t values = 1;
    bool in_string = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[' || c == ',') {
            ++values;
        }
    }
    return values;
}

}  // namespace

void JsonTreeDeleter::operator()(cJSON* root) const
{
    cJSON_Delete(root);
}

JsonTree parse_json_document(const char* bytes, size_t size)
{
    TAVROLE_EXPECT(bytes != nullptr && bytes[size] == '\0');
    const char* text = bytes;
    size_t length = size;
    if (starts_with_byte_order_mark(text, length)) {
        text += 3;
        length -= 3;
    }
    // cJSON would skip a mark of its own as well; after ours, the rest must
    // be one JSON value, and a second mark is none.
    if (starts_with_byte_order_mark(text, length)) return JsonTree();
    if (bound_json_values(text, length) > kMaxJsonValues) return JsonTree();
    // The length includes the terminating NUL: cJSON refuses the document
    // when the NUL lies outside the length it is given.
    const char* end = nullptr;
    JsonTree root(cJSON_ParseWithLengthOpts(text, length + 1, &end, 1));
    if (root && end != text + length) return JsonTree();
    return root;
}
