// The configuration reader and the registered driver of a data source.
#include "odbc/connect/connect_config.h"

#include <cstring>

#include "odbc/connect/connect_keys.h"
#include "platform/installer.h"
#include "util/text_conv.h"

namespace {

constexpr const char kOdbcIni[] = "odbc.ini";

std::string NarrowProfile(const std::string &section, const char *name, uint32_t maxLength) {
    char buffer[kConfigValueChars + 1];
    InstGetPrivateProfileString(section.c_str(), name, "", buffer, sizeof buffer, kOdbcIni);
    buffer[kConfigValueChars] = '\0';
    std::string value = buffer;
    ConfigValueCut(&value, maxLength);
    return value;
}

bool NarrowFileDsn(const std::string &file, const char *key, uint32_t maxLength, std::string *value) {
    char buffer[kConfigValueChars + 1];
    uint16_t length = 0;
    if (InstReadFileDSN(file.c_str(), "ODBC", key, buffer, sizeof buffer, &length) == 0) return false;
    buffer[kConfigValueChars] = '\0';
    *value = buffer;
    ConfigValueCut(value, maxLength);
    return true;
}

}  // namespace

const ConfigSource kNarrowConfig = {NarrowProfile, NarrowFileDsn};

// Connects of both widths read configuration with the installer's narrow functions:
// odbc.ini and file data sources hold UTF-8, which they return byte for byte.  The wide
// functions of unixODBC's installer widen each byte on its own (and narrow each unit of
// a section or key name to one byte), so any text beyond ASCII would come back as other
// characters, and a data source named with such characters would not be found.
const ConfigSource &ConfigSourceFor(char) { return kNarrowConfig; }

void ConfigValueCut(std::string *value, uint32_t maxLength) {
    const size_t max = maxLength > 0 ? maxLength - 1 : 0;
    if (value->size() > max) value->resize(Utf8CutLength(value->data(), value->size(), max));
}

std::string DsnDriverFromRegistry(const ConfigSource &source, const std::string &dsn) {
    if (dsn.empty()) return {};
    std::string driver = source.profile("ODBC Data Sources", dsn.c_str(), kConfigValueChars + 1);
    if (driver.empty()) driver = source.profile(dsn, "Driver", kConfigValueChars + 1);
    return driver;
}
