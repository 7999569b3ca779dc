#include "commands/catalogue.h"

#include <iterator>

namespace fnstand {

namespace {

constexpr const FnCommandInfo* kQueries[] = {
    &cmd::ReqCurrShift,     &cmd::GetMsgStatus,    &cmd::ReqStatus,       &cmd::GetFM_Factory,
    &cmd::GetValidTime,     &cmd::GetVersion,      &cmd::GetReqFM_Format, &cmd::GetReqKeyValid,
    &cmd::GetReqFreeMemory, &cmd::VersionRelease,  &cmd::GetDateTime,     &cmd::GetVersionMod,
    &cmd::GetLastDocCrypt,  &cmd::GetLastNumShift, &cmd::GetCurrRegParam, &cmd::Get_Notif_Status,
    &cmd::GetOKL_Status,    &cmd::GetOKL_Address,
};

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
};

}  // namespace

const FnCommandInfo* const* command_catalogue(std::size_t& count) {
  count = std::size(kAll);
  return kAll;
}

const FnCommandInfo* find_query(std::uint8_t code) {
  for (const FnCommandInfo* row : kQueries)
    if (row->code == code) return row;
  return nullptr;
}

const FnCommandInfo* find_command(std::uint8_t code) {
  for (const FnCommandInfo* row : kAll)
    if (row->code == code) return row;
  return nullptr;
}

}  // namespace fnstand
