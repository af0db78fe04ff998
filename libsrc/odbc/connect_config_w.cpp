// The wide configuration reader: connects through the wide entry points of the wide
// deliverable read odbc.ini and file data sources with the installer's wide functions.
#include "odbc/connect_config.h"
#include "odbc/connect_keys.h"
#include "platform/installer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// A UTF-16 copy of UTF-8 text, freed with the holder.
class Utf16Text {
public:
    // Converts on construction and owns the UTF-16 copy, releasing it with s_free when the holder
    // goes out of scope.
    explicit Utf16Text(const char *text) : units_(utf8_to_utf16_dup(text)) {}
    ~Utf16Text() { s_free(units_); }
    // Copying is deleted because two holders would each free the same units.
    Utf16Text(const Utf16Text &) = delete;
    Utf16Text &operator=(const Utf16Text &) = delete;
    const SQLWCHAR *get() const { return units_; }

private:
    SQLWCHAR *units_;
};

std::string ToUtf8(const SQLWCHAR *units, uint32_t maxLength) {
    char *text = utf16_to_utf8_dup(units);
    // A failed conversion gives an empty value. The UTF-8 copy is freed before the value is cut to
    // maxLength.
    std::string value = text != nullptr ? text : "";
    s_free(text);
    ConfigValueCut(&value, maxLength);
    return value;
}

std::string WideProfile(const std::string &section, const char *name, uint32_t maxLength) {
    const Utf16Text wSection(section.c_str()), wName(name), wEmpty(""), wFile("odbc.ini");
    SQLWCHAR buffer[kConfigValueChars + 1];
    // The empty default makes a missing key read as an empty value. The section and key are looked
    // up in odbc.ini.
    InstGetPrivateProfileStringW(wSection.get(), wName.get(), wEmpty.get(), buffer, kConfigValueChars + 1,
                                 wFile.get());
    // The last unit is forced to zero so the conversion stops inside the buffer whatever the call
    // left there.
    buffer[kConfigValueChars] = 0;
    return ToUtf8(buffer, maxLength);
}

bool WideFileDsn(const std::string &file, const char *key, uint32_t maxLength, std::string *value) {
    const Utf16Text wFile(file.c_str()), wApp("ODBC"), wKey(key);
    SQLWCHAR buffer[kConfigValueChars + 1];
    uint16_t length = 0;
    // A zero result means nothing was read, so false is returned and *value is left as it was.
    if (InstReadFileDSNW(wFile.get(), wApp.get(), wKey.get(), buffer, kConfigValueChars + 1, &length) == 0)
        return false;
    buffer[kConfigValueChars] = 0;
    *value = ToUtf8(buffer, maxLength);
    return true;
}

constexpr ConfigSource kWideConfig = {WideProfile, WideFileDsn};

}  // namespace

// Only 'W' selects the wide reader; any other width reads with the narrow functions.
const ConfigSource &ConfigSourceFor(char width) { return width == 'W' ? kWideConfig : kNarrowConfig; }
