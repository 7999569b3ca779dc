// The window's exchanges with the servers, run on the worker beside the exchange thread: the
// ISM request about a marking code, the test packets, the key update through the OKP, the OKP
// address and state the drive keeps, and a message read out without sending it. They share the
// thread's network channel, its DriverConfig and ServerStatus; one per ExchangeThread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"
#include "servers/exchange_thread.h"
#include "servers/server_answers.h"
#include "tlv/tlv.h"

namespace fnstand {

// The request TLV of B5h for `params`: 2003, [1023, 2108], [1291 {1293, 1294}], 2102.
ResultCode ismRequestTlv(const IsmRequestParams& params, std::vector<std::uint8_t>& out);

class WindowExchanges {
 public:
  static constexpr std::int32_t kPoliteWaitSeconds = 2;  // waited for the thread to be idle

  explicit WindowExchanges(ExchangeThread& thread);
  WindowExchanges(const WindowExchanges&) = delete;
  WindowExchanges& operator=(const WindowExchanges&) = delete;

  // On the worker thread. ismRequest, testPacket and keyUpdate return IsmConfig
  // (502) until the thread has started; each holds network channel 1 for its exchange (waiting
  // at most 2 s for the thread to be idle) and releases it on every path.

  // One marking-code request: the drive forms it, it goes to the ISM, the answer goes back to
  // the drive; an answer that times out is asked for again, ismRepeats attempts in all.
  ResultCode ismRequest(const IsmRequestParams& params, IsmAnswer& answer);
  // A test packet to the ISM address, answered by the ISM or (S-protocol 82 FB) the OFD;
  // `elapsed` gets the answer time in ms.
  ResultCode testPacket(PacketKind answeredBy, std::uint32_t& elapsed);
  // The key update through the OKP: rounds while the drive asks for a repeat, at most
  // keyUpdateRepeats more, then 458.
  ResultCode keyUpdate(const DriveDateTime& at);
  // "Считать адрес/порт из ФН": D7h(1). On success `host` and `port` are what the text holds
  // (empty and 0 without a usable address) and a usable port goes into DriverConfig.okp at once.
  ResultCode readOkpAddress(std::string& host, std::uint16_t& port);
  // D7h(1) and the line "URL ОКП %s\n".
  ResultCode showOkpUrl();
  // D7h(0) when the drive reported an OKP address at start, else 0 (quietly recorded).
  ResultCode keyUpdateState(std::uint8_t& state);
  // "Чтение сообщения для ОФД из ФН": the waiting message without sending it; empty when none
  // waits. The reading is cancelled (24h) on any failure.
  ResultCode readMessage(std::vector<std::uint8_t>& message);

 private:
  ResultCode ismSendStep(ServerLink& link, const IsmRequestParams* params, bool noSend);
  ResultCode ismReceiveStep(ServerLink& link, IsmAnswer& answer);
  // OKP.
  ResultCode okpSendStep(ServerLink& link, const DriveDateTime& at);
  ResultCode okpReceiveStep(ServerLink& link);
  // The window side's life of a link: channel, attach, open, options; Ok or the failure with
  // everything undone.
  ResultCode beginWindowExchange(ServerLink& link, bool& held, std::uint32_t receiveTimeoutMs);
  void endWindowExchange(ServerLink& link, bool& held);

  ExchangeThread& thread_;
  DriveLink& drive_;
  TextOut& log_;
  Clock& clock_;
  SocketApi& sockets_;
  NetChannel& channel_;
  SharedDriverConfig& config_;
  SharedServerStatus& status_;
};

}  // namespace fnstand
