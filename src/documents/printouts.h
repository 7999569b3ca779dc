// Printouts of fiscal documents: one renderer per document kind, from the TLV form of a document
// read back from the drive's archive and from the drive's compact fixed layouts (40h "ReqDoc",
// 50h "ReqDocEx"). Renderers print on the context between the caller's begin and end; a
// document that fails to decode prints nothing (a receipt's header excepted, which prints
// before its items are read a second time).
//
// Results: 0; 2 when a decode record cannot be allocated; 457 for a malformed document; 451 for
// a compact answer shorter than its layout. A date before 2000 (or a missing one) leaves out
// its line and nothing else: the document still counts as printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "documents/print_context.h"
#include "documents/registration.h"
#include "tlv/tlv.h"

namespace fnstand {

// The fiscal identification of registration N from the drive (43h totals and the 31h factory
// number), for the report of a 1.0 drive, whose TLV carries no document number.
struct FiscalIdentity {
  FnDateTime date;
  char inn[13] = {};
  char rnm[21] = {};
  std::uint32_t document_number = 0;
  std::uint32_t fiscal_sign = 0;
  std::uint8_t work_mode = 0;  // printed directly as the work-mode list
  std::uint8_t taxation = 0;
  std::uint8_t reason = 0;
  char fn_serial[17] = {};
};

class RegistrationQueries {
 public:
  virtual ~RegistrationQueries() = default;
  virtual ResultCode fiscal_identity(std::uint32_t registration_number, FiscalIdentity& out) = 0;
};

// Registration (type 1) or re-registration (11) report. `registration_number` is N of a
// registration report read by number (0 otherwise); `queries` may be null.
ResultCode render_registration_report(PrintContext& ctx, TlvReader& reader, const Registration& reg,
                                      bool reregistration, std::uint32_t registration_number,
                                      RegistrationQueries* queries = nullptr);
ResultCode render_shift_open(PrintContext& ctx, TlvReader& reader, const Registration& reg);
ResultCode render_shift_close(PrintContext& ctx, TlvReader& reader, const Registration& reg);
ResultCode render_current_state(PrintContext& ctx, TlvReader& reader, const Registration& reg);
ResultCode render_fiscal_drive_closing(PrintContext& ctx, TlvReader& reader, const Registration& reg);

// A receipt is read twice: the first pass collects the totals, the second prints the items as
// they stream. Before the second pass `restart` asks the drive for the document again (the
// drive hands out a document's elements only in order); the reader is then rewound. A reader
// over memory needs no restart.
struct DocumentRestart {
  ResultCode (*fn)(void* user, std::uint32_t document_number) = nullptr;
  void* user = nullptr;
};
ResultCode render_receipt(PrintContext& ctx, TlvReader& reader, const Registration& reg,
                          std::uint32_t document_number, bool correction, DocumentRestart restart = {});

// The renderer for a document type (1, 11, 2, 5, 3, 4, 31, 41, 6, 21); other types print
// nothing and give 0.
ResultCode render_tlv_document(PrintContext& ctx, TlvReader& reader, const Registration& reg,
                               std::uint16_t type, std::uint32_t document_number,
                               DocumentRestart restart = {});

// The compact layout of a 40h answer (at most 66 bytes). The layout of types 1 and 11 depends
// on the answer length.
ResultCode render_compact_document(PrintContext& ctx, const std::uint8_t* answer, std::size_t length);
// A 50h answer: first byte 0 is a compact document after that byte (its length, which selects
// the form, counts the byte); otherwise a receipt with its items as TLV after the fixed part.
ResultCode render_compact_ex(PrintContext& ctx, const std::uint8_t* answer, std::size_t length);

// The operator's confirmation of a document (41h): "Подтверждение", the date, the document
// number and the operator's 18-byte fiscal sign; or the line for a document without one.
void print_confirmation(PrintContext& ctx, const FnDateTime& date, std::uint32_t document_number,
                        const std::uint8_t (&operator_sign)[18]);
void print_no_confirmation(PrintContext& ctx);

}  // namespace fnstand
