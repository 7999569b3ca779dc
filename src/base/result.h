// ResultCode: the 32-bit result of every drive, server, file and window operation; 0 is success.
// The numbers are the program's own and appear in logs and error reports; the table of texts
// lives with the drive commands (commands/result_codes.h).
#pragma once

#include <cstdint>

namespace fnstand {

using ResultCode = std::uint32_t;

namespace rc {
inline constexpr ResultCode Ok = 0;
inline constexpr ResultCode NoMemory = 2;
inline constexpr ResultCode FileIo = 128;       // file seek, read or write failed
inline constexpr ResultCode BadArgument = 300;  // unknown report kind, zero shift count
inline constexpr ResultCode Mismatch = 301;     // answer does not match request; writer cancel accepted
inline constexpr ResultCode MissingDocument = 302;
inline constexpr ResultCode FileFormat = 303;
inline constexpr ResultCode UsbNotFound = 332;
inline constexpr ResultCode TlvLogic = 342;      // malformed TLV
inline constexpr ResultCode TlvNoElement = 343;  // internal: no current element
inline constexpr ResultCode TlvEnd = 344;  // end of TLV data; status 08h in the length-reporting exchange
inline constexpr ResultCode NoData = 345;  // drive status 08h
inline constexpr ResultCode NetDriverNotFound = 350;
inline constexpr ResultCode ModemBusy = 351;
inline constexpr ResultCode BadChannel = 352;
inline constexpr ResultCode NoNetwork = 353;
inline constexpr ResultCode ChannelReset = 354;
inline constexpr ResultCode EthernetFault = 380;
inline constexpr ResultCode EthernetOff = 381;
inline constexpr ResultCode ServerConfig = 430;
inline constexpr ResultCode ChannelError = 431;
inline constexpr ResultCode HostNotResolved = 432;
inline constexpr ResultCode ConnectFailed = 433;
inline constexpr ResultCode ServerClosed = 434;
inline constexpr ResultCode SendFailed = 435;
inline constexpr ResultCode ReceiveFailed = 436;
inline constexpr ResultCode TcpStack = 437;
inline constexpr ResultCode LinkFailed = 450;   // transport failure or time-out
inline constexpr ResultCode FrameFormat = 451;  // malformed or short answer
inline constexpr ResultCode FrameCrc = 452;
inline constexpr ResultCode DriveError = 453;  // the drive answered with an error status
inline constexpr ResultCode DriveNotSetUp = 454;
inline constexpr ResultCode DriveSequence = 455;
inline constexpr ResultCode NoRegistrationReport = 456;
inline constexpr ResultCode TlvFormat = 457;
inline constexpr ResultCode KeysUpdateAgain = 458;  // drive status 30h
inline constexpr ResultCode NotRegistered = 470;
inline constexpr ResultCode Registered = 471;
inline constexpr ResultCode ArchiveClosed = 472;
inline constexpr ResultCode ShiftOpen = 473;
inline constexpr ResultCode ShiftClosed = 474;
inline constexpr ResultCode BadParameters = 475;
inline constexpr ResultCode BadDateTime = 476;
inline constexpr ResultCode ShiftOver24h = 477;
inline constexpr ResultCode OfflineExpired = 478;
inline constexpr ResultCode NoPrintDevice = 479;
inline constexpr ResultCode NoOperatorName = 480;
inline constexpr ResultCode BadRegNumber = 481;
inline constexpr ResultCode UnsentReports = 482;
inline constexpr ResultCode DriveReplaced = 483;
inline constexpr ResultCode CostTooHigh = 485;
inline constexpr ResultCode Ffd11NeedsReregistration = 486;
inline constexpr ResultCode UnsentFfd10 = 487;
inline constexpr ResultCode BadOfdData = 488;
inline constexpr ResultCode BadInn = 489;
inline constexpr ResultCode BadMarkingFormat = 490;
inline constexpr ResultCode MarkingNoGtin = 491;
inline constexpr ResultCode NoStateReport = 492;
inline constexpr ResultCode NotificationsFull = 493;
inline constexpr ResultCode MarkingCheckOrder = 494;
inline constexpr ResultCode OfdConfig = 500;
inline constexpr ResultCode OfdProtocol = 501;
inline constexpr ResultCode IsmConfig = 502;
inline constexpr ResultCode IsmProtocol = 503;
inline constexpr ResultCode OkpConfig = 504;
inline constexpr ResultCode OkpProtocol = 505;
inline constexpr ResultCode AdapterNotConnected = 1500;
inline constexpr ResultCode AdapterProtocol = 1501;
inline constexpr ResultCode AdapterNoAnswer = 1502;
inline constexpr ResultCode AdapterNoDrive = 1503;
inline constexpr ResultCode AdapterNoEeprom = 1504;
inline constexpr ResultCode AdapterNoPrinter = 1505;
inline constexpr ResultCode AdapterError = 1506;
inline constexpr ResultCode BadOfdInn = 1700;
inline constexpr ResultCode BadInnText = 1701;
inline constexpr ResultCode BadRegNumberText = 1702;
inline constexpr ResultCode NoAutomatNumber = 1703;
inline constexpr ResultCode NoTaxSystems = 1704;
inline constexpr ResultCode BadEmail = 1705;
}  // namespace rc

}  // namespace fnstand
