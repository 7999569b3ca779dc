// Document-forming sequences: a begin command, the document's TLV streamed to the drive in
// 1024-byte windows of 07h through a TlvWriter, and the end command. The content of each
// document comes from the caller as a function that writes its elements into the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/answers.h"
#include "commands/documents.h"
#include "link/drive_link.h"
#include "tlv/tlv.h"

namespace fnstand {

// Raised after every document the drive completed, so the exchange thread looks for the new
// message at once instead of waiting for its next poll.
struct NewDocumentSignal {
  void (*fn)(void* user) = nullptr;
  void* user = nullptr;
  void raise() const {
    if (fn) fn(user);
  }
};

// What a sequence needs besides the link: where the TLV trace of each window goes (the log or
// the TLV pane, as the operator chose) and the new-document signal.
struct DocumentContext {
  DriveLink& link;
  TextOut& trace;
  NewDocumentSignal signal{};
};

// Writes a document's elements; the first failure is returned and cancels the document.
using TlvContent = std::function<ResultCode(TlvWriter&)>;

inline constexpr std::uint32_t kDocumentLimit = 10240;  // registration, closing, shifts
inline constexpr std::uint32_t kReceiptLimit = 51200;   // receipts, corrections, current state

// Opens `writer` on the drive: each full window goes out with 07h (traced first), a writer
// finished with a failure cancels the document with 06h. `ctx` must outlive the writer.
ResultCode open_drive_writer(TlvWriter& writer, DocumentContext& ctx, std::uint32_t limit);

// Registration report, first command generation: 02h, TLV, 03h. Kind above 2: 300, nothing sent.
ResultCode RegisterFiscal(DocumentContext& ctx, std::uint8_t kind, const RegistrationEnd& end,
                          const TlvContent& content, DocumentSign& out);
// Later generation: A2h (with the FFD code when it is 4), TLV, A3h.
ResultCode RegisterFiscalA2(DocumentContext& ctx, std::uint8_t kind, std::uint8_t ffd,
                            const RegistrationEnd& end, const TlvContent& content, DocumentSign& out);
// Closing of the fiscal mode: 04h, TLV, 05h.
ResultCode CloseFiscalMode(DocumentContext& ctx, const DriveDateTime& at, std::string_view reg_number,
                           const TlvContent& content, DocumentSign& out);
ResultCode OpenShift(DocumentContext& ctx, const DriveDateTime& at, const TlvContent& content,
                     ShiftReport& out);  // 11h, TLV, 12h
ResultCode CloseShift(DocumentContext& ctx, const DriveDateTime& at, const TlvContent& content,
                      ShiftReport& out);  // 13h, TLV, 14h

// An open receipt on the drive side: the writer stays open across the item calls, which take
// DriveMutex per window, so the exchange thread may talk to the drive between two items.
class ReceiptDocument {
 public:
  ReceiptDocument() = default;
  ReceiptDocument(const ReceiptDocument&) = delete;
  ReceiptDocument& operator=(const ReceiptDocument&) = delete;

  // True from a successful opening until the receipt is closed or cancelled.
  bool is_open() const { return open_; }
  bool correction() const { return correction_; }
  // Items write here; only valid while is_open() and the writer has not been finished.
  TlvWriter& writer() { return writer_; }
  bool writer_open() const { return writer_.is_open(); }
  // The drive's document was cancelled by someone else (a pre-check, a new connection): the
  // receipt is forgotten without a word to the drive, so no later item goes into whatever
  // document the drive opens next.
  void forget();

 private:
  friend ResultCode OpenReceipt(DocumentContext&, ReceiptDocument&, const DriveDateTime&, std::uint8_t, bool);
  friend ResultCode CloseReceipt(DocumentContext&, ReceiptDocument&, const TlvContent&, const DriveDateTime&,
                                 std::uint8_t, std::uint64_t, ReceiptReport&);
  friend ResultCode CancelReceipt(DocumentContext&, ReceiptDocument&);
  friend ResultCode AddReceiptData(ReceiptDocument&, const TlvContent&);
  TlvWriter writer_;
  DocumentContext* ctx_ = nullptr;  // the writer's sink and abort talk through it
  bool open_ = false;
  bool correction_ = false;
};

// 15h (or 17h for a correction receipt) and the receipt's writer; with format 1.0 in use
// (ffd_in_use 1) the writer starts with tag 1209 = 2. A receipt already open: 455.
ResultCode OpenReceipt(DocumentContext& ctx, ReceiptDocument& receipt, const DriveDateTime& at,
                       std::uint8_t ffd_in_use, bool correction);
// Writes an item (or any part of the receipt) into the open receipt; full windows go to the
// drive with 07h on the way. A failure cancels the drive's document with 06h, closes the
// receipt and is returned. No open receipt: 455.
ResultCode AddReceiptData(ReceiptDocument& receipt, const TlvContent& content);
// The rest of the receipt's TLV, then 16h under a 30000 ms time-out, with the time of the 16h
// exchange in the log. A failed write cancels the document and 16h is never sent; a failed 16h
// leaves the drive's document open until CancelReceipt or the next connection cancels it.
ResultCode CloseReceipt(DocumentContext& ctx, ReceiptDocument& receipt, const TlvContent& rest,
                        const DriveDateTime& at, std::uint8_t operation, std::uint64_t total,
                        ReceiptReport& out);
// Cancels the drive's document with 06h (through the writer's cancel when it is still open).
ResultCode CancelReceipt(DocumentContext& ctx, ReceiptDocument& receipt);

// Marked goods of format 1.2: the item's TLV built in memory (at most 1023 bytes), traced
// between rules, then B7h with the parameter number.
ResultCode SendMarkedBlock(DocumentContext& ctx, std::uint8_t parameter, const TlvContent& content);

// Report on the current state of settlements: 10h, 18h, TLV, 19h. An open receipt: 455.
ResultCode FormCurrStatusReport(DocumentContext& ctx, const DriveDateTime& at, std::uint8_t ffd_in_use,
                                bool receipt_open, CurrStatusReport& out);

}  // namespace fnstand
