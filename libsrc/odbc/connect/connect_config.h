// Reading data-source configuration through the installer library for a connect: the
// narrow reader of odbc.ini and file data sources, and the driver registered for a data
// source.
#pragma once

#include <cstdint>
#include <string>

// Size in characters of the buffers configuration values are read into.
inline constexpr int kConfigValueChars = 255;

// Cuts `value` at a whole UTF-8 character to at most maxLength - 1 bytes (nothing kept
// for a maxLength of 0 or 1).
void ConfigValueCut(std::string *value, uint32_t maxLength);

struct ConfigSource;
// The driver registered for the data source `dsn`: its entry in [ODBC Data Sources] of
// odbc.ini, else the Driver value of its own section; empty when there is none.
std::string DsnDriverFromRegistry(const ConfigSource &source, const std::string &dsn);
