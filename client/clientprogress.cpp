/*
 * Ends progress reports: destroying a handle deletes the report it owns.
 */
#include "client/clientprogress.h"

ProgressReport::~ProgressReport() = default;

ProgressHandle::~ProgressHandle() {
    delete report;
}
