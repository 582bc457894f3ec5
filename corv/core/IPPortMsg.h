// The blocking request/reply port of the protocol engines: connect and wait, send and wait,
// send a command line and wait for one reply line, wait for a line, wait for disconnection.
// Every wait pumps the thread's queue until its condition holds, it is interrupted, or the
// engine's time-out passes (then 301); a pass sleeps until a message or the deadline.
#pragma once
#include "corv/core/AsyncIPPort.h"

class CIPPortMsg : public CInternalIPPort {
 public:
  CIPPortMsg();
  ~CIPPortMsg() override;

  int OnConnected(WORD code) override;
  int OnDisconnected(WORD code) override;
  int OnDataIn(const char* data, WORD length, bool eol) override;
  virtual int SendProgress(WORD bytes);
  virtual int OnReplyWait();

  bool Init();
  void Interrupt();
  int ConnectAndWait();
  int WaitForDisconnect();
  int SendAndWait(const char* data, std::int32_t length, bool progress);
  int SendLineAndWait(const char* verb, const char* argument, const char* terminator);
  int WaitForLine();
  int CloseTransferFile();
  // Adds a line just read to the size of its reply (0 before the reply's first line); past
  // kMaxReply the reply is refused as RefuseReply does.
  int CountReplyLine(std::uint32_t& size);
  // The reply cannot be used: the connection closes, the error text says why, and the result
  // is the engine's ReplyFailedCode.
  int RefuseReply(const char* text);

  // A reply line, and a reply of many lines, are kept to these sizes: a server that never
  // ends one would otherwise take all memory, or with no time-out the wait for ever.
  static constexpr std::uint32_t kMaxReplyLine = 64 * 1024;
  static constexpr std::uint32_t kMaxReply = 1024 * 1024;

  bool WaitingForLine;
  bool StopAtLine;
  std::int32_t ConnectCode;
  std::int32_t DisconnectCode;
  HANDLE TransferFile;
  DynStr Reply;
  DynStr ProxyText;  // the error text of a failed negotiation: what the proxy said
  bool ReplyTooLong;    // the line being read passed kMaxReplyLine; the rest is dropped
  int ReplyFailedCode;  // the engine's code for a reply it cannot use
};

// Adds a switchable relay of send progress, for engines that report a body's progress.
class CIPPortMsgPlusFile : public CIPPortMsg {
 public:
  CIPPortMsgPlusFile() : ProgressRelay(false) {}
  ~CIPPortMsgPlusFile() override;

  int SendProgress(WORD bytes) override;
  virtual int OnSendProgress(WORD bytes);

  bool ProgressRelay;
};
