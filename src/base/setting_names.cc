/*
 * Joins option and value with a space or member and value with "=", as in "--threads 8" or
 * "threads=8".
 */
#include "base/setting_names.h"

std::string setting_text(SettingNames names, const char* option, const char* member,
                         const std::string& value) {
  return names == SettingNames::options ? std::string(option) + " " + value
                                        : std::string(member) + "=" + value;
}
