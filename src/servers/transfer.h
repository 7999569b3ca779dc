// One drive-to-server transfer as a table row: the drive's queue query, the reading commands
// (open, block, close, cancel), the packet it travels in, the log titles and the command that
// hands the server's receipt back with the rows its answer decodes by. OFD messages and ISM
// notifications are the two rows; the exchange thread runs either through the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "link/drive_link.h"
#include "servers/driver_config.h"
#include "servers/server_answers.h"
#include "servers/server_status.h"
#include "servers/transport_header.h"
#include "tlv/tlv.h"

namespace fnstand {

// A queue query's answer, the same for both queues.
struct QueueState {
  std::uint32_t count = 0;     // documents or notifications not yet confirmed
  bool waiting = false;        // one is there to read out
  bool begun = false;          // a reading was left begun: cancel it before the next
  bool connected = true;       // the drive's transport-connection flag (always set without one)
  std::uint32_t document = 0;  // the number of the one to read out next
};

// A receipt the drive took, decoded: the answer code (OFD), the operator's message (OFD) and
// the notification's processing (ISM). Each row decodes into its own members.
struct TransferReceipt {
  std::uint8_t answerCode = 0;
  char message[ServerStatus::kMessageMax + 1] = {};
  std::uint8_t messageFound = 0;
  NotificationAnswer notification;
};

// What a row's receipt step reports into.
struct TransferReport {
  TextOut& log;
  SharedServerStatus& status;
  const DriverConfig& config;
  const AnswerLines& lines;
};

struct TransferKind {
  PacketKind packet;
  std::uint8_t state;  // ExchangeState of the transfer
  bool (*enabled)(const DriverConfig&);
  std::uint32_t ServerStatus::*queue;  // where the window reads the queue's length

  const FnCommandInfo* query;
  ResultCode (*readQueue)(DriveLink&, QueueState&);
  // Drive made before the queue existed: the query's refusal status that means an empty queue
  // (0: none).
  std::uint8_t unknownStatus;
  const FnCommandInfo* open;
  ResultCode (*openReading)(DriveLink&, std::uint16_t& length);
  const FnCommandInfo* read;
  ResultCode (*readBlock)(DriveLink&, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                          std::size_t capacity);
  const FnCommandInfo* close;
  ResultCode (*closeReading)(DriveLink&);
  const FnCommandInfo* cancel;
  ResultCode (*cancelReading)(DriveLink&);
  // 21h: the drive's transport connection is set before the reading and cleared after the run.
  bool transportFlag;
  bool pProtocol;  // the header carries the P-protocol version

  bool runLine;                   // "OFD Run ms (limit)" before each transfer
  std::string_view sentTitle;     // "Отправка сообщения в ОФД:\n"
  std::string_view waitingText;   // before the server's answer
  std::string_view receiptTitle;  // "Приём квитанции из ОФД:\n"
  bool ruleBeforeAck;             // a rule between the receipt's trace and the drive's answer

  const FnCommandInfo* ack;
  ResultCode (*acknowledge)(DriveLink&, TextOut& trace, const std::uint8_t* receipt, std::size_t count,
                            std::uint8_t* answer, std::size_t capacity, std::size_t& length);
  bool answerCodeFirst;  // the drive's answer starts with the server's answer code, then TLV
  TlvSchema<TlvDecodeRow> receiptRows;
  // The drive took the receipt: `answer` its whole answer, `decoded` as the rows decoded it
  // (`r` the decoding's result). Returns the step's result.
  ResultCode (*accepted)(const TransferReport&, const TransferReceipt& decoded, ResultCode r,
                         std::size_t length);
  // The drive refused it (`r`, its status `status`).
  void (*refused)(const TransferReport&, ResultCode r, const FnStatusRecord& status);
};

extern const TransferKind kOfdTransfer;
extern const TransferKind kIsmTransfer;

// Gets each block of a read-out as it comes: its bytes, and whether it is the last.
using BlockSink = std::function<ResultCode(const std::uint8_t* bytes, std::size_t count, bool last)>;

// The opened reading of `length` bytes out of the drive into `bytes`, block by block in the
// largest blocks the drive gives, each handed to `sink` (when set) before the next is read.
// The first failure ends it; closing or cancelling the reading is the caller's.
ResultCode readOut(const TransferKind& kind, DriveLink& drive, std::uint16_t length,
                   std::vector<std::uint8_t>& bytes, const BlockSink& sink = {});

}  // namespace fnstand
