#include "app/window_tables.h"

#include "app/archive_pages.h"
#include "app/commands_page.h"
#include "app/connection.h"
#include "app/file_pages.h"
#include "app/marking_page.h"
#include "app/printer_page.h"
#include "app/receipt_page.h"
#include "app/registration_page.h"
#include "app/reports_page.h"
#include "app/server_page.h"
#include "app/shift_page.h"

namespace fnstand {

std::vector<FieldTable> windowFieldTables() {
  return {connectionFields(),   clockFields(),     outputPageFields(),    statusFields(),
          serverFields(),       optionFields(),    commandsPageFields(),  reportsPageFields(),
          shiftReportFields(),  xReportFields(),   archiveButtonFields(), markingPageFields(),
          registrationFields(), shiftPageFields(), crptPageFields(),      printerPageFields(),
          receiptPageFields()};
}

const Handlers& windowHandlers() {
  static const Handlers handlers{outputPageHandlers(),   clockHandlers(),         settingsMenuHandlers(),
                                 commandsPageHandlers(), connectionHandlers(),    reportsPageHandlers(),
                                 serverPageHandlers(),   shiftReportHandlers(),   xReportHandlers(),
                                 testsPageHandlers(),    archiveButtonHandlers(), markingPageHandlers(),
                                 registrationHandlers(), shiftPageHandlers(),     crptPageHandlers(),
                                 fileTestHandlers(),     printerPageHandlers(),   receiptPageHandlers()};
  return handlers;
}

}  // namespace fnstand
