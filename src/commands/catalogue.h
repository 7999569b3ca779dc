// The drive command catalogue: code, log label and the flags that steer the command core.
// One row per command function; the same rows drive the label lines and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fnstand {

// Rows name only what differs from the usual command: `{.code = 0x3A, .label = "...",
// .hyphens = 25, .quiet = true}`.
struct FnCommandInfo {
  std::uint8_t code = 0;
  const char* label = nullptr;  // name after the hyphens; nullptr: the command logs no label line
  std::uint8_t hyphens = 24;    // 24, or 25 for the commands whose label has one more
  bool space = true;            // a space between the hyphens and the name (all but 12h)
  bool quiet = false;           // expected to fail on some drives: the failure is not recorded
  bool long_timeout = false;    // answer time-out raised to 30000 ms for the exchange
  bool length_variant = false;  // reports the answer length; status 08h is 344 instead of 345
};

namespace cmd {
// Queries.
inline constexpr FnCommandInfo ReqCurrShift{.code = 0x10, .label = "Req Curr Shift", .hyphens = 25};
inline constexpr FnCommandInfo GetMsgStatus{.code = 0x20, .label = "GetMsgStatus"};
inline constexpr FnCommandInfo ReqStatus{.code = 0x30, .label = "Req Status"};
inline constexpr FnCommandInfo GetFM_Factory{.code = 0x31, .label = "GetFM_Factory"};
inline constexpr FnCommandInfo GetValidTime{.code = 0x32, .label = "GetValidTime"};
inline constexpr FnCommandInfo GetVersion{.code = 0x33, .label = "GetVersion"};
inline constexpr FnCommandInfo GetReqFM_Format{
    .code = 0x3A, .label = "GetReqFM_Format", .hyphens = 25, .quiet = true};
inline constexpr FnCommandInfo GetReqKeyValid{.code = 0x3B, .label = "GetReqKeyValid", .hyphens = 25};
inline constexpr FnCommandInfo GetReqFreeMemory{.code = 0x3D, .label = "GetReqFreeMemory", .hyphens = 25};
inline constexpr FnCommandInfo VersionRelease{
    .code = 0x3F, .label = "VersionRelease", .quiet = true, .length_variant = true};
inline constexpr FnCommandInfo GetDateTime{.code = 0x66, .label = "GetDateTime", .hyphens = 25};
inline constexpr FnCommandInfo GetVersionMod{.code = 0x6C, .label = "GetVersionMod", .quiet = true};
inline constexpr FnCommandInfo GetLastDocCrypt{.code = 0x7A, .label = "GetLastDocCrypt", .hyphens = 25};
inline constexpr FnCommandInfo GetLastNumShift{.code = 0x7B, .label = "GetLastNumShift", .hyphens = 25};
inline constexpr FnCommandInfo GetCurrRegParam{.code = 0x7E, .label = "GetCurrRegParam", .hyphens = 25};
inline constexpr FnCommandInfo Get_Notif_Status{.code = 0xBA, .label = "Get_Notif_Status", .quiet = true};
inline constexpr FnCommandInfo GetOKL_Status{.code = 0xD7, .label = "GetOKL_Status", .quiet = true};
inline constexpr FnCommandInfo GetOKL_Address{
    .code = 0xD7, .label = "GetOKL_Status", .quiet = true, .length_variant = true};

// Document forming.
inline constexpr FnCommandInfo StartOpenFisk{.code = 0x02, .label = "Start Open Fisk"};
inline constexpr FnCommandInfo EndOpenFisk{.code = 0x03, .label = "End Open Fisk"};
inline constexpr FnCommandInfo StartCloseFisk{.code = 0x04, .label = "Start Close Fisk"};
// 05h has no label of its own: its frames follow the "Start Close Fisk" label.
inline constexpr FnCommandInfo EndCloseFisk{.code = 0x05};
inline constexpr FnCommandInfo TermenateDoc{.code = 0x06, .label = "Termenate Doc", .quiet = true};
inline constexpr FnCommandInfo SendDoc{.code = 0x07, .label = "Send Doc"};
inline constexpr FnCommandInfo StartOpenShift{.code = 0x11, .label = "Start Open Shift"};
inline constexpr FnCommandInfo EndOpenShift{.code = 0x12, .label = "End Open Shift", .space = false};
inline constexpr FnCommandInfo StartCloseShift{.code = 0x13, .label = "Start Close Shift"};
inline constexpr FnCommandInfo EndCloseShift{.code = 0x14, .label = "End Close Shift"};
inline constexpr FnCommandInfo StartFormTicket{.code = 0x15, .label = "Start Form Ticket"};
inline constexpr FnCommandInfo EndFormTicket{.code = 0x16, .label = "End Form Ticket"};
inline constexpr FnCommandInfo OpenCorrectTicket{.code = 0x17, .label = "Open Correct Ticket"};
inline constexpr FnCommandInfo FormCurrStatus{.code = 0x18, .label = "Form Curr Status"};
// 19h is logged under the "Form Curr Status" label.
inline constexpr FnCommandInfo EndCurrStatus{.code = 0x19};
inline constexpr FnCommandInfo StartOpenFiskA2{.code = 0xA2, .label = "Start Open Fisk"};
inline constexpr FnCommandInfo EndOpenFiskA3{.code = 0xA3, .label = "End Open Fisk"};
inline constexpr FnCommandInfo CM_Send{.code = 0xB7, .label = "CM_Send"};
// 10h as the current-state report issues it, under a label of its own.
inline constexpr FnCommandInfo ReqCurrShiftForReport{.code = 0x10, .label = "ReqCurrShift"};

// Messages, notifications, marking, keys, unloading, errors, service.
inline constexpr FnCommandInfo TCPStatus{.code = 0x21, .label = "TCP Status"};
inline constexpr FnCommandInfo OpenMsgToOFD{.code = 0x22, .label = "OpenMsgToOFD"};
inline constexpr FnCommandInfo SendMsgToOFD{.code = 0x23, .label = "SendMsgToOFD"};
inline constexpr FnCommandInfo TerminateMsgToOFD{.code = 0x24, .label = "TerminateMsgToOFD"};
inline constexpr FnCommandInfo CloseMsgToOFD{.code = 0x25, .label = "CloseMsgToOFD"};
inline constexpr FnCommandInfo ReadMsgFromOFD{
    .code = 0x26, .label = "ReadMsgFromOFD", .length_variant = true};
inline constexpr FnCommandInfo NotifOpen{.code = 0xBB, .label = "NotifOpen"};
inline constexpr FnCommandInfo NotifSendToISM{.code = 0xBC, .label = "NotifSendToISM"};
inline constexpr FnCommandInfo NotifTerminate{.code = 0xBD, .label = "NotifTerminate"};
inline constexpr FnCommandInfo NotifClose{.code = 0xBE, .label = "NotifClose"};
inline constexpr FnCommandInfo NotifAckFromISM{
    .code = 0xBF, .label = "NotifAckFromISM", .length_variant = true};
inline constexpr FnCommandInfo CM_Get_Status{.code = 0xB0, .label = "CM_Get_Status"};
inline constexpr FnCommandInfo CM_Load_Verify{.code = 0xB1, .label = "CM_Load_Verify"};
inline constexpr FnCommandInfo CM_SaveInTab{.code = 0xB2, .label = "CM_SaveInTab"};
inline constexpr FnCommandInfo CM_ClearTab{.code = 0xB3, .label = "CM_ClearTab"};
inline constexpr FnCommandInfo ReqSendToISM{.code = 0xB5, .label = "ReqSendToISM", .length_variant = true};
inline constexpr FnCommandInfo ReqAckFromISM{.code = 0xB6, .label = "ReqAckFromISM", .length_variant = true};
inline constexpr FnCommandInfo ReqSendToOKL{.code = 0xD0, .label = "ReqSendToOKL", .length_variant = true};
inline constexpr FnCommandInfo ReqAckFromOKL{.code = 0xD1, .label = "ReqAckFromOKL"};
inline constexpr FnCommandInfo FiskCmd_UnLoad_OpenSess{.code = 0xD3, .label = "FiskCmd_UnLoad_OpenSess"};
inline constexpr FnCommandInfo UnLoad_GetParam{.code = 0xD4, .label = "UnLoad_GetParam"};
inline constexpr FnCommandInfo UnLoad_ReadBlock{.code = 0xD5, .label = "UnLoad_ReadBlock"};
inline constexpr FnCommandInfo UnLoad_CmpDel{.code = 0xD6, .label = "UnLoad_CmpDel"};
inline constexpr FnCommandInfo GetLastErr{.code = 0x35, .label = "Get Last Err", .length_variant = true};
inline constexpr FnCommandInfo ClearDBG{.code = 0x60, .label = "Clear DBG"};
inline constexpr FnCommandInfo DBG_SetDateTime{.code = 0xF0, .label = "DBG_SetDateTime"};

// Archive and counters.
inline constexpr FnCommandInfo ReqDoc{.code = 0x40, .label = "ReqDoc", .long_timeout = true};
inline constexpr FnCommandInfo ReqDocRetried{
    .code = 0x40, .label = "ReqDoc", .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo GetReqOFD_Answer{
    .code = 0x41, .label = "GetReqOFD_Answer", .long_timeout = true};
inline constexpr FnCommandInfo GetFiskCurrTotal{
    .code = 0x43, .label = "GetFiskCurrTotal", .hyphens = 25, .length_variant = true};
inline constexpr FnCommandInfo GetFiskTotal{
    .code = 0x43, .label = "GetFiskTotal", .hyphens = 25, .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo FiskCurrParam{
    .code = 0x44, .label = "FiskCurrParam", .hyphens = 25, .length_variant = true};
inline constexpr FnCommandInfo GetFiskParam{
    .code = 0x44, .label = "GetFiskParam", .hyphens = 25, .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo GetFiskParamRootTLV{
    .code = 0x44, .label = "GetFiskParamRootTLV", .hyphens = 25, .long_timeout = true};
inline constexpr FnCommandInfo GetReqDocRootTLV{
    .code = 0x45, .label = "GetReqDocRootTLV", .long_timeout = true};
inline constexpr FnCommandInfo GetReqDocNextTLV{
    .code = 0x46, .label = "GetReqDocNextTLV", .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo GetFiskParamNextTLV{
    .code = 0x47, .label = "GetFiskParamNextTLV", .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo ReqDocEx{
    .code = 0x50, .label = "ReqDocEx", .long_timeout = true, .length_variant = true};
inline constexpr FnCommandInfo GetReqFullCnt{.code = 0x36, .label = "GetReqFullCnt", .hyphens = 25};
inline constexpr FnCommandInfo GetReqNumCnt{.code = 0x37, .label = "GetReqNumCnt", .hyphens = 25};
inline constexpr FnCommandInfo GetReqOperCnt{.code = 0x38, .label = "GetReqOperCnt", .hyphens = 25};
// 39h logs under the label of 36h.
inline constexpr FnCommandInfo GetReqUnsentCnt{.code = 0x39, .label = "GetReqFullCnt", .hyphens = 25};
}  // namespace cmd

// Every row above, queries first.
const FnCommandInfo* const* command_catalogue(std::size_t& count);

// The query row of a code ("30h" button); D7h gives its state variant. nullptr when unknown.
const FnCommandInfo* find_query(std::uint8_t code);

// Any row of a code (the first one); nullptr when the catalogue lacks it.
const FnCommandInfo* find_command(std::uint8_t code);

}  // namespace fnstand
