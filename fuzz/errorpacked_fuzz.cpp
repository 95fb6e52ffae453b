// The packed error form comes from the server: any bytes must import,
// render, copy and export without reading outside the input.
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exact-size copy, so the sanitizer sees any read past the end.
    std::unique_ptr<char[]> input(new char[size ? size : 1]);
    if (size) memcpy(input.get(), data, size);

    ErrorState e;
    e.ImportPacked(StrPtr(input.get(), static_cast<int>(size)));
    input.reset();  // the formats are copies: nothing may point into the input

    StrBuf text;
    e.Render(text, RenderFinalNewline | RenderWithCode);
    e.Bind("value");
    ErrorState copy = e;
    copy.Render(text, RenderTab);
    StrBufDict dict;
    copy.ExportToDict(&dict, false);
    ErrorState back;
    back.ImportFromDict(&dict);
    back.Detach();
    back.Render(text, 0);
    return 0;
}
