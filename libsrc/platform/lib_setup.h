// The driver's own texts and setup values: the product name of this deliverable, the
// message-box caption and start-up messages, the setup key and database name that the
// setup exports return, and the driver's settings in odbcinst.ini.
#pragma once

#include <cstddef>

// Message-box caption and the start-up message of a failed handle-table set-up.
inline constexpr const char kDriverCaption[] = "Tessaril ODBC";
inline constexpr const char kMsgInitFailed[] = "Unable to initialize the ODBC layer.";

// The product name of this deliverable: the wide one's ends in " (Unicode)", the
// narrow one's does not.  It names the driver's section of odbcinst.ini.  Static text.
const char *ProductName();

// Copies the product name into buffer (size bytes, cut and terminated when size > 0).
// Returns 1.
int SetupDatabaseName(char *buffer, int size);
// Writes "SOFTWARE\Tessaril Software\" followed by the product name into buffer (cut
// and terminated when size > 0).  Returns 1.
int SetupRegistryPath(char *buffer, int size);

// Reads the value `valueName` of the driver's section of odbcinst.ini (the section
// named by the product name) into dest (size bytes, terminated).  When the value is
// missing or the installer library is unavailable, dest receives the default (cut
// to size - 1 bytes).  Returns the length of what dest holds.
size_t GetSetupString(const char *valueName, const char *defaultValue, char *dest, size_t size);

// Shows a message box with the driver's caption (platform/message_box.h).
int ShowDriverMessage(const char *text, unsigned style);
