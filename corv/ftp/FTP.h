// The FTP client engine: the control connection (commands, replies, logon and the actions)
// and, embedded in it, the data connection that carries files and listings in passive or
// active mode. Every action is one blocking call that pumps the thread's queue until it
// ends. Events go to the FTPEvts sink in EventSink (set it as static_cast<FTPEvts*>(thunk)).
#pragma once
#include <cstdint>

#include "corv/core/IPPortMsg.h"
#include "corv/core/LocalFile.h"
#include "corv/ftp/FTPActions.h"
#include "corv/ftp/FTPEvts.h"

// Result codes of the engine.
inline constexpr int FTP_REPLY_FAILED = 141;     // error reply; the text is the reply line
inline constexpr int FTP_CONNECTION_EVENT = 142; // Error event of the control connection
inline constexpr int FTP_BUSY = 143;
inline constexpr int FTP_LOCAL_FILE = 144;       // upload read or seek failed
inline constexpr int FTP_NO_LOCAL_FILE = 145;
inline constexpr int FTP_NO_REMOTE_FILE = 146;
inline constexpr int FTP_LINE_BREAK = 147;       // a command line would carry a CR or LF
inline constexpr int FTP_FILE_OPEN_FAILED = 4;   // a download's LocalFile cannot be created or opened
inline constexpr int FTP_FILE_WRITE_FAILED = 7;  // a download's LocalFile write failed
inline constexpr int FTP_ACCEPT_FAILED = 311;
inline constexpr int FTP_SELECT_FAILED = 312;

// The engine's own actions, after the component's 0-13 (TcorvFTPActions).
inline constexpr int FTP_ACTION_TYPE_ASCII = 14;
inline constexpr int FTP_ACTION_TYPE_BINARY = 15;
inline constexpr int FTP_ACTION_CHANGE_DIR = 16;
inline constexpr int FTP_ACTION_COMMAND = 17;

// Transfer kinds of the data connection.
enum : std::uint8_t {
  kDataToEvents = 1,  // download raised as Transfer events
  kDataUpload = 2,
  kDataToFile = 3,
  kDataNameList = 4,  // NLST lines
  kDataLongList = 5,  // LIST lines
};

class CFTP;

// What the server holds for the control connection, as far as the engine knows. Each facet is
// known, with its value, or unknown. A command that may change a facet makes it unknown when it
// goes out (Sent); only its own final reply, read in step, makes it known again (Answered). A
// stop, a time-out or a late reply leaves it unknown; a new connection knows them all (Fresh).
// These three are the only transitions of the server's state; the folder facet also follows
// the way when the way itself is rewritten: a PWD renumbers its steps, a way lost for want of
// memory leaves it unknown.
//   Folder  known: how many steps of the way to the component's folder the server has taken
//   Type    known: tmDefault (the server's own, as on a new connection), tmASCII or tmBinary
//   Offset  known: whether a restart offset other than 0 is set
//   Rename  known: whether a rename's first half waits for its RNTO
//   Stream  known: in step, no final reply owed; unknown: the reply to Owed is still to come
class ServerRecord {
 public:
  // What a command may change.
  enum Cmd : std::uint8_t { kPlain, kFolder, kType, kRest, kRenameFrom, kRenameTo, kTransfer };
  template <class T>
  struct Facet {
    bool Known = true;
    T Value{};
  };

  void Fresh();
  // value: the folder step the command leads to, the type or whether the offset is not 0.
  void Sent(Cmd cmd, std::uint32_t value);
  void Answered(const char* line);
  bool InStep() const { return Stream.Known; }
  bool OwesTransfer() const { return !Stream.Known && Owed == kTransfer; }
  bool OffsetMaySet() const { return !Offset.Known || Offset.Value; }
  bool RenameMayWait() const { return !Rename.Known || Rename.Value; }

  Facet<std::uint32_t> Folder;
  Facet<std::uint8_t> Type;
  Facet<bool> Offset;
  Facet<bool> Rename;
  Facet<bool> Stream;
  char Terminator[5] = {};  // the end line of a reply of many lines being read ("214 ")

 private:
  Cmd Owed = kPlain;
  std::uint32_t Asked = 0;
  Facet<std::uint32_t> Before;  // the facet Owed may change, as it was: a refusal leaves it so
};

// A port that can also wait for one incoming connection (active data connections).
class CListeningSocket : public CInternalIPPort {
 public:
  CListeningSocket();
  ~CListeningSocket() override;

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Listens on the local address (network order, 0: any) and port (0: chosen by the system),
  // with accept reports to the window; a connection from another address than `from` (0:
  // any) is closed and the listening goes on. 0 or a socket error.
  int Listen(WORD port, DWORD address = 0, DWORD from = 0);
  int CloseListener();
  WORD GetListenPort();
  // A connection waits to be accepted (its report may still be on its way).
  bool ConnectionWaiting();
  // "h1,h2,h3,h4,p1,p2" of the control socket's local address and the listen port; buffer
  // needs 24 bytes.
  int FormatPortArgument(char* buffer, ws::SOCKET control);

  ws::SOCKET ListenSocket;  // INVALID_SOCKET when there is none
  WORD ListenPort;
  DWORD AcceptFrom;  // network order; 0: any
};

class CDataInterface : public CListeningSocket {
 public:
  // Uploads are read and sent in chunks of this size.
  static constexpr std::uint32_t kChunkSize = 65536;
  static constexpr std::int32_t kSocketBuffer = 65000;

  CDataInterface();
  ~CDataInterface() override;

  int SetMode(std::uint8_t kind);
  int SendFileChunk();
  // Writes what is gathered for the file (without a report) and closes it; an upload's
  // chunk goes with it.
  void CloseLocalFile();
  // Writes what is gathered for the file; a failure closes it and is reported.
  void FlushLocalFile();
  // A stop asked of the engine ends the data connection's read pass too.
  bool StopRequested() const override;
  // Ends the transfer from this side: the socket and the listener close, nothing still
  // received is handed on, and no file is opened for it any more.
  void Stop();
  // The server accepted the transfer command (a reply of class 1 or 2 to it).
  void CommandAccepted();
  // An upload has data to send now: the server took the command and the connection is open.
  bool Pumping() const;

  int FireConnected(WORD code, const char* text) override;
  int OnDataIn(const char* data, WORD length, bool eol) override;
  int FireDisconnected(WORD code, const char* text) override;
  int FireError(WORD code, const char* text) override;

  CFTP* Owner;
  std::int64_t Offset;  // transfer position, counted from the start byte
  std::uint8_t Kind;
  CLocalFile LocalFileHandle;
  // The upload's chunk (kChunkSize bytes, taken for each upload): bytes [ChunkSent,
  // ChunkLength) are read from the file and not sent yet.
  char* Chunk;
  std::uint32_t ChunkLength;
  std::uint32_t ChunkSent;
  // The upload's file size, taken when the file is opened; -1 when unknown.
  std::int64_t UploadSize;
  // A download's file is created only once the server takes the command or sends data, so
  // a refused download leaves an existing file alone.
  bool OpenPending;
  // Uploads are pumped only after the server took the command: data sent earlier reaches a
  // server that is not reading yet.
  bool Accepted;
  // The first error with LocalFile during this transfer (its code, 0 for none, and text): the
  // download fails with it once the transfer has ended.
  WORD FileError;
  const char* FileErrorText;

 private:
  void LineIn(const char* data, WORD length, bool eol);
  void OpenDownloadFile();
  // Reports an error with LocalFile; the first one is the download's result.
  void LocalFileFailed(WORD code, const char* text);
  DynStr Partial;  // a listing line that came in pieces
};

class CFTP : public CIPPortMsg {
 public:
  static constexpr std::uint32_t kNameMax = 256;

  CFTP();
  ~CFTP() override;

  bool Init();
  int DoAction(int code);
  // One command and its complete reply; a null name only reads a reply (the greeting).
  // cmd and value: what it may change on the server (ServerRecord::Sent); kTransfer is the
  // transfer command of a data connection, whose go-ahead opens the file.
  int SendCommand(const char* name, const char* argument, ServerRecord::Cmd cmd = ServerRecord::kPlain,
                  std::uint32_t value = 0);
  const char* GetRemotePath();
  int SetRemotePath(const char* text);
  int SetLocalFile(const char* text);
  int SetRemoteFile(const char* text);
  int SetAltFile(const char* text);
  int SetTransferMode(int mode);
  int OpenDataConnection();
  // The server's own address (network order): the control connection's peer, or through a
  // proxy, the host the user named. 0 or an error with its text.
  int ServerAddress(DWORD* address);
  // A handler's exception left the engine inside an action: ends it with no transfer state
  // left behind. The control connection may owe replies to the broken command, so it goes
  // too and the next action logs on afresh (and goes back to the folder). Sockets close
  // without events: no handler may run while the exception is on its way out.
  void Recover();
  // Raises one DirList event for a listing line (long form: LIST).
  int ParseDirEntry(char* line, std::uint32_t length, bool longForm);

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  int DoEvents(DWORD milliseconds, HWND window) override;
  int FireConnected(WORD code, const char* text) override;
  int FireDisconnected(WORD code, const char* text) override;
  int FireError(WORD code, const char* text) override;
  int OnReplyWait() override;
  int OnDataIn(const char* data, WORD length, bool eol) override;

  virtual int FireDirList(const char* dirEntry, const char* fileName, bool isDir, std::int32_t fileSize, const char* fileTime);
  virtual int FireEndTransfer();
  virtual int FirePITrail(WORD code, const char* text);
  virtual int FireStartTransfer();
  // text[length] is set to 0 for the call and put back afterwards.
  virtual int FireTransfer(std::int64_t bytes, char* text, WORD length);

  std::uint8_t CurrentAction;  // 0: idle
  std::uint8_t TransferMode;
  std::uint8_t Passive;
  DynStr StartByte;
  CDataInterface Data;
  DynStr User;
  DynStr Password;
  char LocalFile[kNameMax + 1];
  char RemotePath[kNameMax + 1];
  char RemoteFile[kNameMax + 1];
  char AltFile[kNameMax + 1];
  char TrailLine[kNameMax + 1];
  DynStr Command;

  // What the running action uses, copied when it starts: handlers may set the fields while
  // it runs, and the action goes on with the values it began with.
  struct ActionFields {
    char LocalFile[kNameMax + 1];
    char RemoteFile[kNameMax + 1];
    char AltFile[kNameMax + 1];
    char RemotePath[kNameMax + 1];
    DynStr StartByte;
    DynStr User;
    DynStr Password;
    DynStr Command;
    std::uint8_t Passive;
  };
  ActionFields Act{};

 private:
  FTPEvts* Sink() const { return static_cast<FTPEvts*>(EventSink); }
  int TakeCopies();
  // Runs one action inside the outermost one (the automatic logon, the logon's TYPE).
  int Perform(int code);
  int RunAction(int code);
  // An action runs, or the path is being read: a second one would take its replies.
  bool Busy() const { return ActionDepth > 0 || CurrentAction != 0; }
  // The text of an action that a wait ended: a stop asked for, the time-out, or the lost
  // connection. timedOut: the wait ended at the deadline.
  const char* StopText(bool timedOut) const;
  // Reports a line that came between actions, once the read that brought it is done.
  void ReportIdleLine();
  // Reads and reports the lines the server sent since the last reply, before a command goes
  // out: none of them is the command's reply. With keepReply the last reply stays as it was.
  void DrainUnsolicited(bool keepReply = false);
  int Logon();
  int Logoff();
  // The end of the outermost action: the control connection back in step (or closed), no
  // server state of the action left behind, the result and text of the action.
  int EndAction(int result);
  // Brings the control connection back in step after a stop: ABOR for a stopped transfer,
  // then NOOP, whose own reply ends everything the stopped command owed; then the restart
  // offset cleared. Within boundMs; past it, or on any failure, the connection is closed.
  int Realign(bool abor, DWORD boundMs);
  // Closes the control connection; the server state that went with it goes too.
  void CloseControl();
  // The control connection is gone: what the server kept for it (a reply owed, an offset, a
  // rename's first half, the transfer type, a reply of many lines under way) is gone too.
  void ForgetServerState();
  // Closes the data socket a handler's exception left open.
  void ReleaseParked();
  int Transfer(std::uint8_t kind, const char* command, bool restart);
  int CheckUpload(int code);
  int SendType(int mode);
  // A name or argument that holds a CR or LF: nothing is sent.
  int RefuseLineBreak();
  // Announces a command (trail 0) and sends its line; a null name sends nothing.
  int SendLine(const char* name, const char* argument, ServerRecord::Cmd cmd = ServerRecord::kPlain,
               std::uint32_t value = 0);
  // Reads to the end of the next final reply: preliminary (1xx) replies, the lines of a
  // multi-line reply and, for ABOR, a 426 are read past; each line goes to the trail.
  // transfer: the transfer command's own reply.
  int ReadReply(bool transfer, bool abor);
  // Takes the server to the component's folder: the rest of the way from where it stands; from
  // anywhere only a way that starts absolute, otherwise from the login folder of a new logon.
  int RestoreFolder();
  // A TYPE for the component's mode; the server's own type comes back only with a new logon.
  int RestoreType();
  std::uint32_t FolderSteps() const;
  // A CWD or CDUP succeeded; a PWD named the folder.
  void FolderChanged(const char* path);
  void FolderNamed(const char* path);
  // The next connection stays in the login folder.
  void ForgetFolder();

  // The error text is a copy: the reply line changes with the next command.
  void SetReplyError(const char* text);

  ServerRecord Record;
  bool AbortRequested = false;  // a handler asked for an abort of the running action
  bool Recovering = false;
  bool Realigning = false;    // Realign runs: its waits end at its own bound
  DWORD RealignStart = 0;
  DWORD RealignBound = 0;
  bool DataOpening = false;   // the transfer command got a preliminary reply
  bool IdleLine = false;      // a line that came between actions is partly in the reply
  bool IdleLineReady = false; // a line that came between actions waits for its trail
  DynStr StopLine;            // the first error reply a stopped command got
  ws::SOCKET Parked = ws::INVALID_SOCKET;  // see Recover
  // The way to the component's folder from the login folder: CWD arguments, each ended by
  // LF (".." for CDUP); an absolute one starts it afresh.
  DynStr FolderTrail;
  DynStr ErrorLine;
  // The RemoteHost the control connection was made to: behind a proxy, RemoteHost may be
  // set anew while connected, for the next connection.
  DynStr ServerHost;
};

// Listing and number helpers.
// Skips blanks and tabs, appends the next field to out; returns the delimiter's position.
const char* NextToken(const char* position, DynStr& out);
bool IsNumeric(const char* text);
// Decimal with an optional "-", accumulated in 32 bits.
std::int64_t StrToInt64(const char* text);
// A restart offset: decimal with an optional "-", in full 64 bits; -1 past their range.
std::int64_t StartOffset(const char* text);
// The digits at *cursor as a 16-bit number; the cursor then steps over one character
// (never over the end of the text).
WORD ReadNumber(const char** cursor);
