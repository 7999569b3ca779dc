/*
 * Keeps two constant tables of pointers to the command rows and searches them by code. One table
 * has the queries alone, the other has the same queries followed by the remaining commands. Both
 * are scanned from the front, so where a code has several rows, the order of the entries decides
 * which one is returned. A row declared in the header is not found until it is also entered here
 * by hand.
 */
#include "commands/catalogue.h"

#include <iterator>

namespace fnstand {

namespace {

// Order matters for D7h, which appears twice: the scan stops at GetOKL_Status, so GetOKL_Address
// behind it is reached only by naming its row.
constexpr const FnCommandInfo* kQueries[] = {
    &cmd::ReqCurrShift,     &cmd::GetMsgStatus,    &cmd::ReqStatus,       &cmd::GetFM_Factory,
    &cmd::GetValidTime,     &cmd::GetVersion,      &cmd::GetReqFM_Format, &cmd::GetReqKeyValid,
    &cmd::GetReqFreeMemory, &cmd::VersionRelease,  &cmd::GetDateTime,     &cmd::GetVersionMod,
    &cmd::GetLastDocCrypt,  &cmd::GetLastNumShift, &cmd::GetCurrRegParam, &cmd::Get_Notif_Status,
    &cmd::GetOKL_Status,    &cmd::GetOKL_Address,
};

// A table laid out by hand, four commands a row.
// clang-format off
constexpr const FnCommandInfo* kAll[] = {
    &cmd::ReqCurrShift,          &cmd::GetMsgStatus,    &cmd::ReqStatus,         &cmd::GetFM_Factory,
    &cmd::GetValidTime,          &cmd::GetVersion,      &cmd::GetReqFM_Format,   &cmd::GetReqKeyValid,
    &cmd::GetReqFreeMemory,      &cmd::VersionRelease,  &cmd::GetDateTime,       &cmd::GetVersionMod,
    &cmd::GetLastDocCrypt,       &cmd::GetLastNumShift, &cmd::GetCurrRegParam,   &cmd::Get_Notif_Status,
    &cmd::GetOKL_Status,         &cmd::GetOKL_Address,  &cmd::StartOpenFisk,     &cmd::EndOpenFisk,
    &cmd::StartCloseFisk,        &cmd::EndCloseFisk,    &cmd::TermenateDoc,      &cmd::SendDoc,
    &cmd::StartOpenShift,        &cmd::EndOpenShift,    &cmd::StartCloseShift,   &cmd::EndCloseShift,
    &cmd::StartFormTicket,       &cmd::EndFormTicket,   &cmd::OpenCorrectTicket, &cmd::FormCurrStatus,
    &cmd::EndCurrStatus,         &cmd::StartOpenFiskA2, &cmd::EndOpenFiskA3,     &cmd::CM_Send,
    &cmd::ReqCurrShiftForReport,
    // Messages, notifications, marking, keys, unloading, errors, service.
    &cmd::TCPStatus, &cmd::OpenMsgToOFD, &cmd::SendMsgToOFD, &cmd::TerminateMsgToOFD,
    &cmd::CloseMsgToOFD, &cmd::ReadMsgFromOFD, &cmd::NotifOpen, &cmd::NotifSendToISM,
    &cmd::NotifTerminate, &cmd::NotifClose, &cmd::NotifAckFromISM, &cmd::CM_Get_Status,
    &cmd::CM_Load_Verify, &cmd::CM_SaveInTab, &cmd::CM_ClearTab, &cmd::ReqSendToISM,
    &cmd::ReqAckFromISM, &cmd::ReqSendToOKL, &cmd::ReqAckFromOKL, &cmd::FiskCmd_UnLoad_OpenSess,
    &cmd::UnLoad_GetParam, &cmd::UnLoad_ReadBlock, &cmd::UnLoad_CmpDel, &cmd::GetLastErr,
    &cmd::ClearDBG, &cmd::DBG_SetDateTime,
    // Archive and counters.
    &cmd::ReqDoc, &cmd::ReqDocRetried, &cmd::GetReqOFD_Answer, &cmd::GetFiskCurrTotal, &cmd::GetFiskTotal,
    &cmd::FiskCurrParam, &cmd::GetFiskParam, &cmd::GetFiskParamRootTLV, &cmd::GetReqDocRootTLV,
    &cmd::GetReqDocNextTLV, &cmd::GetFiskParamNextTLV, &cmd::ReqDocEx, &cmd::GetReqFullCnt,
    &cmd::GetReqNumCnt, &cmd::GetReqOperCnt, &cmd::GetReqUnsentCnt,
};
// clang-format on

}  // namespace

// Hands out the table itself, which lives as long as the program and is not the caller's to free.
// The count is of rows, not of distinct codes: 10h, 40h, 43h, 44h and D7h have more than one.
const FnCommandInfo* const* command_catalogue(std::size_t& count) {
  count = std::size(kAll);
  return kAll;
}

// A code outside the query table, such as 02h, gives nullptr here even though find_command knows
// it.
const FnCommandInfo* find_query(std::uint8_t code) {
  for (const FnCommandInfo* row : kQueries)
    if (row->code == code) return row;
  return nullptr;
}

// For 44h this returns FiskCurrParam, the first of three rows, which lacks the long time-out of
// the other two.
const FnCommandInfo* find_command(std::uint8_t code) {
  for (const FnCommandInfo* row : kAll)
    if (row->code == code) return row;
  return nullptr;
}

}  // namespace fnstand
