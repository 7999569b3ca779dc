// The "Отчёты" page's fiscal reports group: documents by number from the receipt buffer (TLV)
// and from the archive (the compact layouts), the registration reports, and the buttons that
// fill the ranges from the drive.
#pragma once

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

FieldTable reportsPageFields();
HandlerTable reportsPageHandlers();

}  // namespace fnstand
