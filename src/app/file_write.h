// Whole-file writes that never leave a half-written file behind: a temporary file in the same
// folder, then rename over the old one (readers see the old or the new file, never a mix).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace fnstand {

// FileIo when the folder cannot take the temporary file or the rename fails; `error` then holds
// the system's reason. A symbolic link is followed, so the link itself stays.
ResultCode writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// The file's bytes; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

}  // namespace fnstand
