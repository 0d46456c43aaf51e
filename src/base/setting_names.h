#pragma once
// How a warning names a setting: by the program's option, which the user of
// a program typed, or by the member of the settings record, which a Python
// caller set.

#include <string>

enum class SettingNames { options, members };

// "--option value" or "member=value".
std::string setting_text(SettingNames names, const char* option, const char* member,
                         const std::string& value);
