/*
 * Asks the terminal driver for the column count, falling back to 80.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/cliterminal.h"

int CliTerminalColumns(int stream) {
    struct winsize size;
    if (ioctl(stream, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
