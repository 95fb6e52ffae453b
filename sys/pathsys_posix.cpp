/*
 * Selects POSIX path rules and labels new paths with the file-name character set.
 */
#include "i18n/charset.h"
#include "sys/pathsys.h"

PathSys *PathSys::Create() {
    PathSys *path = new PathPosix;
    path->UseCharset(CharSetApi::FileNameCharset());
    return path;
}
