// The drive command catalogue: code, log label and the flags that steer the command core.
// One row per command function; the same rows drive the label lines and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fnstand {

struct FnCommandInfo {
  std::uint8_t code;
  const char* label;     // name after the hyphens; nullptr: the command logs no label line
  std::uint8_t hyphens;  // 24, or 25 for the commands whose label has one more
  bool space;            // a space between the hyphens and the name (all but 12h)
  bool quiet;            // expected to fail on some drives: the failure is not recorded
  bool long_timeout;     // answer time-out raised to 30000 ms for the exchange
  bool length_variant;   // reports the answer length; status 08h is 344 instead of 345
};

namespace cmd {
// Queries.
inline constexpr FnCommandInfo ReqCurrShift{0x10, "Req Curr Shift", 25, true, false, false, false};
inline constexpr FnCommandInfo GetMsgStatus{0x20, "GetMsgStatus", 24, true, false, false, false};
inline constexpr FnCommandInfo ReqStatus{0x30, "Req Status", 24, true, false, false, false};
inline constexpr FnCommandInfo GetFM_Factory{0x31, "GetFM_Factory", 24, true, false, false, false};
inline constexpr FnCommandInfo GetValidTime{0x32, "GetValidTime", 24, true, false, false, false};
inline constexpr FnCommandInfo GetVersion{0x33, "GetVersion", 24, true, false, false, false};
inline constexpr FnCommandInfo GetReqFM_Format{0x3A, "GetReqFM_Format", 25, true, true, false, false};
inline constexpr FnCommandInfo GetReqKeyValid{0x3B, "GetReqKeyValid", 25, true, false, false, false};
inline constexpr FnCommandInfo GetReqFreeMemory{0x3D, "GetReqFreeMemory", 25, true, false, false, false};
inline constexpr FnCommandInfo VersionRelease{0x3F, "VersionRelease", 24, true, true, false, true};
inline constexpr FnCommandInfo GetDateTime{0x66, "GetDateTime", 25, true, false, false, false};
inline constexpr FnCommandInfo GetVersionMod{0x6C, "GetVersionMod", 24, true, true, false, false};
inline constexpr FnCommandInfo GetLastDocCrypt{0x7A, "GetLastDocCrypt", 25, true, false, false, false};
inline constexpr FnCommandInfo GetLastNumShift{0x7B, "GetLastNumShift", 25, true, false, false, false};
inline constexpr FnCommandInfo GetCurrRegParam{0x7E, "GetCurrRegParam", 25, true, false, false, false};
inline constexpr FnCommandInfo Get_Notif_Status{0xBA, "Get_Notif_Status", 24, true, true, false, false};
inline constexpr FnCommandInfo GetOKL_Status{0xD7, "GetOKL_Status", 24, true, true, false, false};
inline constexpr FnCommandInfo GetOKL_Address{0xD7, "GetOKL_Status", 24, true, true, false, true};

// Document forming.
inline constexpr FnCommandInfo StartOpenFisk{0x02, "Start Open Fisk", 24, true, false, false, false};
inline constexpr FnCommandInfo EndOpenFisk{0x03, "End Open Fisk", 24, true, false, false, false};
inline constexpr FnCommandInfo StartCloseFisk{0x04, "Start Close Fisk", 24, true, false, false, false};
// 05h has no label of its own: its frames follow the "Start Close Fisk" label.
inline constexpr FnCommandInfo EndCloseFisk{0x05, nullptr, 24, true, false, false, false};
inline constexpr FnCommandInfo TermenateDoc{0x06, "Termenate Doc", 24, true, true, false, false};
inline constexpr FnCommandInfo SendDoc{0x07, "Send Doc", 24, true, false, false, false};
inline constexpr FnCommandInfo StartOpenShift{0x11, "Start Open Shift", 24, true, false, false, false};
inline constexpr FnCommandInfo EndOpenShift{0x12, "End Open Shift", 24, false, false, false, false};
inline constexpr FnCommandInfo StartCloseShift{0x13, "Start Close Shift", 24, true, false, false, false};
inline constexpr FnCommandInfo EndCloseShift{0x14, "End Close Shift", 24, true, false, false, false};
inline constexpr FnCommandInfo StartFormTicket{0x15, "Start Form Ticket", 24, true, false, false, false};
inline constexpr FnCommandInfo EndFormTicket{0x16, "End Form Ticket", 24, true, false, false, false};
inline constexpr FnCommandInfo OpenCorrectTicket{0x17, "Open Correct Ticket", 24, true, false, false, false};
inline constexpr FnCommandInfo FormCurrStatus{0x18, "Form Curr Status", 24, true, false, false, false};
// 19h is logged under the "Form Curr Status" label.
inline constexpr FnCommandInfo EndCurrStatus{0x19, nullptr, 24, true, false, false, false};
inline constexpr FnCommandInfo StartOpenFiskA2{0xA2, "Start Open Fisk", 24, true, false, false, false};
inline constexpr FnCommandInfo EndOpenFiskA3{0xA3, "End Open Fisk", 24, true, false, false, false};
inline constexpr FnCommandInfo CM_Send{0xB7, "CM_Send", 24, true, false, false, false};
// 10h as the current-state report issues it, under a label of its own.
inline constexpr FnCommandInfo ReqCurrShiftForReport{0x10, "ReqCurrShift", 24, true, false, false, false};

// Messages, notifications, marking, keys, unloading, errors, service.
inline constexpr FnCommandInfo TCPStatus{0x21, "TCP Status", 24, true, false, false, false};
inline constexpr FnCommandInfo OpenMsgToOFD{0x22, "OpenMsgToOFD", 24, true, false, false, false};
inline constexpr FnCommandInfo SendMsgToOFD{0x23, "SendMsgToOFD", 24, true, false, false, false};
inline constexpr FnCommandInfo TerminateMsgToOFD{0x24, "TerminateMsgToOFD", 24, true, false, false, false};
inline constexpr FnCommandInfo CloseMsgToOFD{0x25, "CloseMsgToOFD", 24, true, false, false, false};
inline constexpr FnCommandInfo ReadMsgFromOFD{0x26, "ReadMsgFromOFD", 24, true, false, false, true};
inline constexpr FnCommandInfo NotifOpen{0xBB, "NotifOpen", 24, true, false, false, false};
inline constexpr FnCommandInfo NotifSendToISM{0xBC, "NotifSendToISM", 24, true, false, false, false};
inline constexpr FnCommandInfo NotifTerminate{0xBD, "NotifTerminate", 24, true, false, false, false};
inline constexpr FnCommandInfo NotifClose{0xBE, "NotifClose", 24, true, false, false, false};
inline constexpr FnCommandInfo NotifAckFromISM{0xBF, "NotifAckFromISM", 24, true, false, false, true};
inline constexpr FnCommandInfo CM_Get_Status{0xB0, "CM_Get_Status", 24, true, false, false, false};
inline constexpr FnCommandInfo CM_Load_Verify{0xB1, "CM_Load_Verify", 24, true, false, false, false};
inline constexpr FnCommandInfo CM_SaveInTab{0xB2, "CM_SaveInTab", 24, true, false, false, false};
inline constexpr FnCommandInfo CM_ClearTab{0xB3, "CM_ClearTab", 24, true, false, false, false};
inline constexpr FnCommandInfo ReqSendToISM{0xB5, "ReqSendToISM", 24, true, false, false, true};
inline constexpr FnCommandInfo ReqAckFromISM{0xB6, "ReqAckFromISM", 24, true, false, false, true};
inline constexpr FnCommandInfo ReqSendToOKL{0xD0, "ReqSendToOKL", 24, true, false, false, true};
inline constexpr FnCommandInfo ReqAckFromOKL{0xD1, "ReqAckFromOKL", 24, true, false, false, false};
inline constexpr FnCommandInfo FiskCmd_UnLoad_OpenSess{
    0xD3, "FiskCmd_UnLoad_OpenSess", 24, true, false, false, false};
inline constexpr FnCommandInfo UnLoad_GetParam{0xD4, "UnLoad_GetParam", 24, true, false, false, false};
inline constexpr FnCommandInfo UnLoad_ReadBlock{0xD5, "UnLoad_ReadBlock", 24, true, false, false, false};
inline constexpr FnCommandInfo UnLoad_CmpDel{0xD6, "UnLoad_CmpDel", 24, true, false, false, false};
inline constexpr FnCommandInfo GetLastErr{0x35, "Get Last Err", 24, true, false, false, true};
inline constexpr FnCommandInfo ClearDBG{0x60, "Clear DBG", 24, true, false, false, false};
inline constexpr FnCommandInfo DBG_SetDateTime{0xF0, "DBG_SetDateTime", 24, true, false, false, false};

// Archive and counters.
inline constexpr FnCommandInfo ReqDoc{0x40, "ReqDoc", 24, true, false, true, false};
inline constexpr FnCommandInfo ReqDocRetried{0x40, "ReqDoc", 24, true, false, true, true};
inline constexpr FnCommandInfo GetReqOFD_Answer{0x41, "GetReqOFD_Answer", 24, true, false, true, false};
inline constexpr FnCommandInfo GetFiskCurrTotal{0x43, "GetFiskCurrTotal", 25, true, false, false, true};
inline constexpr FnCommandInfo GetFiskTotal{0x43, "GetFiskTotal", 25, true, false, true, true};
inline constexpr FnCommandInfo FiskCurrParam{0x44, "FiskCurrParam", 25, true, false, false, true};
inline constexpr FnCommandInfo GetFiskParam{0x44, "GetFiskParam", 25, true, false, true, true};
inline constexpr FnCommandInfo GetFiskParamRootTLV{0x44, "GetFiskParamRootTLV", 25, true, false, true, false};
inline constexpr FnCommandInfo GetReqDocRootTLV{0x45, "GetReqDocRootTLV", 24, true, false, true, false};
inline constexpr FnCommandInfo GetReqDocNextTLV{0x46, "GetReqDocNextTLV", 24, true, false, true, true};
inline constexpr FnCommandInfo GetFiskParamNextTLV{0x47, "GetFiskParamNextTLV", 24, true, false, true, true};
inline constexpr FnCommandInfo ReqDocEx{0x50, "ReqDocEx", 24, true, false, true, true};
inline constexpr FnCommandInfo GetReqFullCnt{0x36, "GetReqFullCnt", 25, true, false, false, false};
inline constexpr FnCommandInfo GetReqNumCnt{0x37, "GetReqNumCnt", 25, true, false, false, false};
inline constexpr FnCommandInfo GetReqOperCnt{0x38, "GetReqOperCnt", 25, true, false, false, false};
// 39h logs under the label of 36h.
inline constexpr FnCommandInfo GetReqUnsentCnt{0x39, "GetReqFullCnt", 25, true, false, false, false};
}  // namespace cmd

// Every row above, queries first.
const FnCommandInfo* const* command_catalogue(std::size_t& count);

// The query row of a code ("30h" button); D7h gives its state variant. nullptr when unknown.
const FnCommandInfo* find_query(std::uint8_t code);

// Any row of a code (the first one); nullptr when the catalogue lacks it.
const FnCommandInfo* find_command(std::uint8_t code);

}  // namespace fnstand
