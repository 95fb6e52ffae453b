// The text of an error state, for assertions on messages.
#ifndef ORVEL_TESTS_SUPPORT_RENDERED_H
#define ORVEL_TESTS_SUPPORT_RENDERED_H

#include <string>

#include "support/error.h"
#include "support/strbuf.h"

inline std::string Rendered(const ErrorState &e, int options = 0) {
    StrBuf out;
    e.Render(out, options);
    return std::string(out.Text(), static_cast<size_t>(out.Length()));
}

#endif  // ORVEL_TESTS_SUPPORT_RENDERED_H
