// Reading what a child Process writes to its output pipe, for tests that run
// real programs. Plain functions; call from the thread that reads the child.
#ifndef ORVEL_TESTS_SYS_PROCESSOUTPUT_H
#define ORVEL_TESTS_SYS_PROCESSOUTPUT_H

#include <string>

#include "support/error.h"
#include "sys/process.h"

// Everything a child writes to the output pipe, up to its end.
inline std::string ReadAllOutput(Process &child) {
    std::string all;
    ErrorState e;
    char chunk[4096];
    int n;
    while ((n = child.ReadOutput(chunk, sizeof chunk, &e)) > 0) all.append(chunk, n);
    return all;
}

#endif
