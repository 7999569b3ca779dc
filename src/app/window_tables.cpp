/*
 * Joins the pages' separate tables into the field set and the handler set that WindowModel runs
 * on. A field's `onChange` name is looked up among these handlers, and a name that none of them
 * has makes runChangeHandler() return BadArgument. The two lists need not match:
 * jsonPageHandlers() has no field table beside it.
 */
#include "app/window_tables.h"

#include "app/archive_pages.h"
#include "app/close_fiscal_page.h"
#include "app/commands_page.h"
#include "app/connection.h"
#include "app/file_pages.h"
#include "app/json_page.h"
#include "app/marking_page.h"
#include "app/printer_page.h"
#include "app/receipt_page.h"
#include "app/registration_page.h"
#include "app/reports_page.h"
#include "app/server_page.h"
#include "app/shift_page.h"

namespace fnstand {

// Builds a new vector on each call; WindowModel takes one when it constructs its fields.
std::vector<FieldTable> windowFieldTables() {
  // One table a line, so a new page is one line.
  // clang-format off
  return {
      connectionFields(),
      clockFields(),
      outputPageFields(),
      statusFields(),
      serverFields(),
      optionFields(),
      commandsPageFields(),
      reportsPageFields(),
      shiftReportFields(),
      xReportFields(),
      archiveButtonFields(),
      markingPageFields(),
      registrationFields(),
      shiftPageFields(),
      crptPageFields(),
      printerPageFields(),
      receiptPageFields(),
  };
  // clang-format on
}

// Built once, on the first call, and shared by later ones, so the returned reference stays valid
// while the program runs.
const Handlers& windowHandlers() {
  // clang-format off
  static const Handlers handlers{
      outputPageHandlers(),
      clockHandlers(),
      settingsMenuHandlers(),
      commandsPageHandlers(),
      connectionHandlers(),
      reportsPageHandlers(),
      serverPageHandlers(),
      shiftReportHandlers(),
      xReportHandlers(),
      testsPageHandlers(),
      archiveButtonHandlers(),
      markingPageHandlers(),
      registrationHandlers(),
      shiftPageHandlers(),
      crptPageHandlers(),
      fileTestHandlers(),
      printerPageHandlers(),
      receiptPageHandlers(),
      closeFiscalHandlers(),
      jsonPageHandlers(),
  };
  // clang-format on
  return handlers;
}

}  // namespace fnstand
