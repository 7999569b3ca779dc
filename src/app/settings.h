// The settings file: which file (the pointer file FileIni.cfg in the working folder, default
// FileToUse.ini beside it), and loading and saving the window's fields through the section and
// key columns of the field table. Each load and save reads the file once (nothing is cached
// between them) and a save rewrites it once. Paths are the file system's bytes; inside the
// pointer file they are in the file's encoding.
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
// The settings path named by the pointer file ("FileCfg"/"FileCfg"), else the default file;
// `error` tells why when the pointer file exists but cannot be read.
std::string settingsPathFromPointer(const std::string& workDir, std::string* error = nullptr);
// Writes `settingsPath` into the pointer file; a path the file's encoding cannot hold is refused.
ResultCode writeSettingsPointer(const std::string& workDir, const std::string& settingsPath,
                                std::string* error = nullptr);

// The window title: the caption, eight spaces and the settings path.
std::string windowTitle(std::string_view caption, const std::string& settingsPath);

// "name.txt" -> "name.ini", "name" -> "name.ini"; a dot in a folder name is not an extension.
std::string withIniExtension(const std::string& path);

// Reads every field that has a key: the Persist::Saved ones first, the OnConnect ones last. A
// missing key or a value that is not a number where one is expected gives the field's default
// (dates and times: `now`); a selector index outside its items gives its default. `afterSet`
// runs for each field read (the change handlers). FileIo, with the reason in `error`, when the
// file exists but cannot be read (a FIFO, a folder, no permission): the fields then get their
// defaults.
ResultCode loadFields(const IniFile& file, Fields& fields, LocalMoment now,
                      const std::function<void(const FieldDef&)>& afterSet, std::string* error = nullptr);

// Writes every Persist::Saved key; check boxes that share a key are written once, as the sum
// of their bits. The file is rewritten once, or not at all: `failure` then names the key
// that cannot be written, or the reason the file cannot be read or written.
ResultCode saveFields(IniFile& file, const Fields& fields, std::string* failure = nullptr);
// Writes the Persist::OnConnect keys (the connection bar's port and adapter).
ResultCode saveConnectionFields(IniFile& file, const Fields& fields, std::string* failure = nullptr);

}  // namespace fnstand
