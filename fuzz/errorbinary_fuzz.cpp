// The binary error form comes from the server: any bytes must import,
// render, bind and copy without reading outside the input, and a detached
// copy must not point into it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/error.h"
#include "support/strbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    std::unique_ptr<char[]> input(new char[size ? size : 1]);
    if (size) memcpy(input.get(), data, size);

    ErrorState e;
    e.ImportBinary(StrPtr(input.get(), static_cast<int>(size)));
    StrBuf text;
    e.Render(text, RenderFinalNewline);
    e.Bind("first").Bind(42);
    ErrorState copy = e;
    e.Detach();
    input.reset();

    e.Render(text, RenderWithCode | RenderTab);
    copy.Render(text, RenderNoLocal);
    copy.Bind("late");
    return 0;
}
