// The desktop's services: opening a file or an address with the user's
// default application, and the platform log.
#pragma once

#include <string>

// Hands target (a path or a URL) to "xdg-open" as its one argument, found on
// PATH and started without a shell; the child is reaped in the background.
// False, with the reason in *error when given, when it cannot be started.
bool OpenWithDesktop(const std::string& target, std::string* error = nullptr);

// One line on standard error: the platform log of the window classes.
void PlatformLog(const std::string& line);
