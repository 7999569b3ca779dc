// The settings file: which file (the pointer file FileIni.cfg in the working folder, default
// FileToUse.ini beside it), and loading and saving the window's fields through the section and
// key columns of the field table. Keys are read and written one at a time (IniFile caches
// nothing). Paths are the file system's bytes; inside the pointer file they are cp1251.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/fields.h"
#include "app/ini_file.h"
#include "app/local_time.h"
#include "base/result.h"

namespace fnstand {

inline constexpr std::string_view kPointerFileName = "FileIni.cfg";
inline constexpr std::string_view kDefaultSettingsName = "FileToUse.ini";

std::string pointerFilePath(const std::string& workDir);
// The settings path named by the pointer file ("FileCfg"/"FileCfg"), else the default file.
std::string settingsPathFromPointer(const std::string& workDir);
// Writes `settingsPath` into the pointer file.
ResultCode writeSettingsPointer(const std::string& workDir, const std::string& settingsPath,
                                std::string* error = nullptr);

// The window title: the caption, eight spaces and the settings path.
std::string windowTitle(std::string_view caption, const std::string& settingsPath);

// "name.txt" -> "name.ini", "name" -> "name.ini"; a dot in a folder name is not an extension.
std::string withIniExtension(const std::string& path);

// Reads every field that has a key: the Persist::Saved ones first, the OnConnect ones last. A
// missing key or a value that is not a number where one is expected gives the field's default
// (dates and times: `now`); a selector index outside its items gives its default. `afterSet`
// runs for each field read (the change handlers).
void loadFields(const IniFile& file, Fields& fields, LocalMoment now,
                const std::function<void(const FieldDef&)>& afterSet);

// Writes every Persist::Saved key; check boxes that share a key are written once, as the sum
// of their bits. Stops at the first failure and names the key in `failedKey`.
ResultCode saveFields(IniFile& file, const Fields& fields, std::string* failedKey = nullptr);
// Writes the Persist::OnConnect keys (the connection bar's port and adapter).
ResultCode saveConnectionFields(IniFile& file, const Fields& fields, std::string* failedKey = nullptr);

}  // namespace fnstand
