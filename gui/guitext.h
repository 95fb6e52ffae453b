// Glue between the flow's plain UTF-8 state and the toolkit: string
// conversion, and the flow's translation and log hooks connected to the
// toolkit's translation lookup and message handler.
#ifndef ORVEL_GUI_GUITEXT_H
#define ORVEL_GUI_GUITEXT_H

#include <QString>
#include <string>

inline QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// Connects the flow's hooks to the toolkit (again is harmless).
void installToolkitHooks();

#endif  // ORVEL_GUI_GUITEXT_H
