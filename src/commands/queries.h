// The drive queries: one function per command, typed out-parameters, the answer length checked
// before any field is read. Out-parameters are written only on success.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "commands/answers.h"
#include "link/drive_link.h"

namespace fnstand {

ResultCode ReqCurrShift(DriveLink& link, ShiftState& out);    // 10h
ResultCode GetMsgStatus(DriveLink& link, MsgStatus& out);     // 20h
ResultCode ReqStatus(DriveLink& link, FnStatus& out);         // 30h
ResultCode GetFM_Factory(DriveLink& link, char (&out)[17]);   // 31h
ResultCode GetValidTime(DriveLink& link, ValidTime& out);     // 32h
ResultCode GetVersion(DriveLink& link, FnVersion& out);       // 33h
ResultCode GetReqFM_Format(DriveLink& link, FfdFormat& out);  // 3Ah, quiet
ResultCode GetReqKeyValid(DriveLink& link, const DriveDateTime& at,
                          std::uint16_t& days);  // 3Bh
// 3Dh: each value is written only when the caller passes a place for it.
ResultCode GetReqFreeMemory(DriveLink& link, std::uint32_t* archiveDocuments, std::uint32_t* bufferKbytes);
// 3Fh, quiet: the text is terminated after the answer length; with `fromCp866` it is converted
// to cp1251 (drives of format 1.2 send it in cp866).
ResultCode VersionRelease(DriveLink& link, char (&out)[kVersionReleaseMax + 1], bool fromCp866);
ResultCode GetDateTime(DriveLink& link, std::uint32_t& seconds);  // 66h
ResultCode GetVersionMod(DriveLink& link, VersionMod& out);       // 6Ch, quiet
ResultCode GetLastDocCrypt(DriveLink& link, DocumentSign& out);   // 7Ah
ResultCode GetLastNumShift(DriveLink& link, LastShift& out);      // 7Bh
ResultCode GetCurrRegParam(DriveLink& link, CurrRegParam& out);   // 7Eh
ResultCode Get_Notif_Status(DriveLink& link, NotifStatus& out);   // BAh, quiet
ResultCode GetOKL_Status(DriveLink& link, std::uint8_t& state);   // D7h(0), quiet
// D7h(1), quiet: the OKP server address, terminated after the answer length.
ResultCode GetOKL_Address(DriveLink& link, char (&out)[kOkpAddressMax + 1]);

}  // namespace fnstand
