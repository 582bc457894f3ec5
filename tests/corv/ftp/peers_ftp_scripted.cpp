// The FTP engine against scripted servers: exact command lines, multi-line and odd replies,
// PASV replies real servers do not give, aborts and calls from event handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <unistd.h>

#include "corv/core/Winsock.h"
#include "platform/win32/misc.h"
#include "tests/corv/ftp/ftp_sink.h"
#include "tests/peers/ftp.h"
#include "tests/peers/scripted.h"

namespace {

using ftptest::Engine;
using peers::ScriptedServer;

std::string PasvReply(int port, const std::string& host = "127,0,0,1") {
  return "227 Entering Passive Mode (" + host + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) +
         ").\r\n";
}

// Reads a line: the PORT line, or the ABOR line (the urgent bytes before it may be left out
// of the ordinary stream).
std::string ReadAbortLine(int fd) {
  std::string line;
  char c;
  while (line.size() < 64 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void Aim(Engine& e, const ScriptedServer& s) { e.ftp.RemotePort = static_cast<WORD>(s.port()); }

// A passive transfer of one remote file through the scripted control connection.
void AimPassive(Engine& e, const ScriptedServer& s, const char* remoteFile) {
  Aim(e, s);
  e.ftp.Passive = 1;
  e.ftp.SetRemoteFile(remoteFile);
}

// The control script up to a passive transfer command: greeting, PASV to `port`, the command.
ScriptedServer& UpToPassiveCommand(ScriptedServer& s, int port, const std::string& command) {
  return s.Accept().Send("220 hi\r\n").Expect("PASV\r\n").Send(PasvReply(port)).Expect(command + "\r\n");
}
ScriptedServer& UpToPassiveCommand(ScriptedServer& s, const ScriptedServer& data, const std::string& command) {
  return UpToPassiveCommand(s, data.port(), command);
}

TEST(FTPScripted, MultiLineGreetingAndUserOnly) {
  ScriptedServer s;
  s.Accept()
      .Send("220-first\r\n220-inner line\r\n more text\r\n220\r\n")
      .Expect("USER joe\r\n")
      .Send("331 password please\r\n")
      .Expect("SITE X\r\n")
      .Send("150 working\r\n226-done\r\n 1 more\r\n226 done\r\n")
      .Expect("SITE Y\r\n")
      .Send("550 no such thing here\r\n")
      .Expect("QUIT\r\n")
      .Close();
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.User.SetText("joe");
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  EXPECT_EQ(e.sink.Only("Trail 1"), (std::vector<std::string>{"Trail 1 220-first", "Trail 1 220-inner line",
                                                              "Trail 1  more text", "Trail 1 220",
                                                              "Trail 1 331 password please"}));
  e.ftp.Command.SetText("SITE X");
  ASSERT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "226 done");
  e.ftp.Command.SetText("SITE Y");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), FTP_REPLY_FAILED);
  EXPECT_EQ(e.Error(), "550 no such thing here");
  EXPECT_EQ(e.ftp.DoAction(ftpLogoff), 0) << "a server that closes before replying: " << e.Error();
  EXPECT_FALSE(e.ftp.Firewall.IsConnected());
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// A reply line that never ends, and a reply of lines that never ends, are cut at their limits
// with an error and the connection closed, with a short time-out or none.
TEST(FTPScripted, EndlessRepliesEndTheActionWithAnError) {
  const std::string line = "220-" + std::string(70, 'm') + "\r\n";
  struct Row {
    std::string start, flood;
    const char* text;
  };
  for (const Row& row : {Row{"220 ", "x", "The server's reply line is longer than 65536 bytes."},
                         Row{"220-hi\r\n", line, "The server's reply is longer than 1048576 bytes."}}) {
    for (const DWORD timeout : {30u, 0u}) {  // a time-out the cap comes well before, even under load
      SCOPED_TRACE(row.text + std::string(timeout ? ", time-out" : ", no time-out"));
      ScriptedServer s;
      s.Accept().Send(row.start).Flood(row.flood, 64 << 20);
      s.Start();
      Engine e;
      Aim(e, s);
      e.ftp.SetTimeout(timeout);
      EXPECT_EQ(e.ftp.DoAction(ftpLogon), FTP_REPLY_FAILED);
      EXPECT_EQ(e.Error(), row.text);
      EXPECT_LE(e.ftp.Reply.Length(), CIPPortMsg::kMaxReplyLine);
      EXPECT_FALSE(e.ftp.Firewall.IsConnected());
      EXPECT_TRUE(s.WaitDone());
      EXPECT_EQ("", s.failures());
    }
  }
}

TEST(FTPScripted, PathsLongLinesAndClass4) {
  ScriptedServer s;
  const std::string longName(300, 'z');
  s.Accept()
      .Send("220 hi\r\n")
      .Expect("PWD\r\n")
      .Send("257 \"/a b\" is the \"current\" folder\r\n")
      .Expect("CWD\r\n")
      .Send("250 ok\r\n")
      .Expect("CDUP\r\n")
      .Send("250 ok\r\n")
      .Expect("CWD sub dir\r\n")
      .Send("250 ok\r\n")
      .Expect("NOOP " + longName + "\r\n")
      .Send("426 broken\r\n")
      .Expect("PWD\r\n")
      .Send("257 no quote\r\n")
      .Expect("PWD\r\n")
      .Send("257 \"/\" " + std::string(100, 'x') + "\r\n")
      .Expect("NOOP\r\n")
      .Send("200 " + std::string(2043, 'y') + "\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  EXPECT_STREQ(e.ftp.GetRemotePath(), "/a b");
  EXPECT_STREQ(e.ftp.Reply.Text(), "257 \"/a b");
  EXPECT_EQ(e.ftp.SetRemotePath(""), 0);
  EXPECT_EQ(e.ftp.SetRemotePath(".."), 0);
  EXPECT_EQ(e.ftp.SetRemotePath("sub dir"), 0);
  e.sink.Clear();
  e.ftp.Command.SetText(("NOOP " + longName).c_str());
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), FTP_REPLY_FAILED) << "426 fails any command but ABOR";
  ASSERT_FALSE(e.sink.events.empty());
  EXPECT_EQ(e.sink.events[0], "Trail 0 " + ("NOOP " + longName).substr(0, 256));
  EXPECT_STREQ(e.ftp.GetRemotePath(), "");
  // Cut short, the reply leaves the block that held it: the path is taken before.
  EXPECT_STREQ(e.ftp.GetRemotePath(), "/");
  EXPECT_STREQ(e.ftp.Reply.Text(), "257 \"/");
  // Its line end cut by the edge of the receive buffer, the line still ends there.
  e.ftp.SetTimeout(5);
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_EQ(e.ftp.Reply.Length(), 2047u);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// On a new connection the way back to the folder stops at a refusal: the server stays where the
// way got to, and the next action goes on from there, not from the start of the way.
TEST(FTPScripted, AWayBackCutByARefusalGoesOnWhereItStopped) {
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("CWD a\r\n").Send("250 ok\r\n").Expect("CWD b\r\n").Send("250 ok\r\n").Close();
  s.Accept().Send("220 again\r\n").Expect("CWD a\r\n").Send("250 ok\r\n").Expect("CWD b\r\n").Send("550 no b\r\n");
  s.Expect("CWD b\r\n").Send("250 ok\r\n").Expect("DELE x\r\n").Send("250 gone\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  ASSERT_EQ(e.ftp.SetRemotePath("a"), 0) << e.Error();
  ASSERT_EQ(e.ftp.SetRemotePath("b"), 0) << e.Error();
  for (int i = 0; i < 500 && e.ftp.Firewall.IsConnected(); ++i) e.ftp.CWsock::DoEvents(10, e.ftp.Window);
  e.ftp.SetRemoteFile("x");
  EXPECT_EQ(e.ftp.DoAction(ftpDeleteFile), FTP_REPLY_FAILED);
  EXPECT_EQ(e.Error(), "550 no b");
  EXPECT_EQ(e.ftp.DoAction(ftpDeleteFile), 0) << e.Error();
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

TEST(FTPScripted, PassiveRepliesAndDownloadEvents) {
  ScriptedServer data;
  data.Accept().Send(std::string("abc\0def", 7)).Close();
  data.Start();
  ScriptedServer s;
  s.Accept()
      .Send("220 hi\r\n")
      .Expect("PASV\r\n")
      .Send("227 no numbers\r\n")
      .Expect("PASV\r\n")
      .Send("227 ok (10, 0, 0, 5, 4, 1)\r\n")
      .Expect("RETR f\r\n")
      .Send("425 no data connection\r\n")
      .Expect("PASV\r\n")
      .Send(PasvReply(data.port(), "127,0,0,2"))
      .Expect("REST 5\r\n")
      .Send("350 restarting\r\n")
      .Expect("RETR f\r\n")
      .Send("150 here it comes\r\n")
      .Run([&](int) { data.WaitDone(); })
      .Send("226 sent\r\n");
  s.Start();
  Engine e;
  AimPassive(e, s, "f");
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), FTP_REPLY_FAILED);
  EXPECT_EQ(e.sink.Count("Error 141 Unexpected server reply."), 1);
  EXPECT_EQ(e.Error(), "Unexpected server reply.");
  EXPECT_EQ(e.sink.Count("Trail 0 RETR"), 0);

  e.sink.Clear();
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), FTP_REPLY_FAILED) << "port 0 makes no connection";
  EXPECT_EQ(e.Error(), "425 no data connection");
  EXPECT_EQ(e.sink.Count("Start"), 0);

  e.sink.Clear();
  e.ftp.StartByte.SetText("5");
  // The reply names another host: the data connection still goes to the server's own, taken
  // from the control connection itself rather than from the address last resolved.
  e.ftp.RemoteAddr = 0;
  ASSERT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(e.sink.body, std::string("abc\0def", 7));
  EXPECT_EQ(e.sink.counts.back(), 12) << "counted from the start byte";
  EXPECT_TRUE(e.sink.nulOk);
  EXPECT_EQ(e.sink.Count("Start"), 1);
  EXPECT_EQ(e.sink.Count("End"), 1);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
  EXPECT_EQ("", data.failures());
}

// Offsets past 32 bits, in sparse local files: a resumed download lands at its offset, not
// over the file's start, and an upload reads from its offset; the counts go on from there.
TEST(FTPScripted, RestartOffsetsPast32Bits) {
  ScriptedServer down;
  down.Accept().Send("abc").Close();
  down.Start();
  ScriptedServer up;
  up.Accept().ReadUntilClosed();
  up.Start();
  ScriptedServer s;
  UpToPassiveCommand(s, down, "REST 2500000000").Send("350 ok\r\n").Expect("RETR f\r\n").Send("150 go\r\n");
  s.Run([&](int) { down.WaitDone(); }).Send("226 sent\r\n").Expect("PASV\r\n").Send(PasvReply(up.port()));
  s.Expect("REST 5000000000\r\n").Send("350 ok\r\n").Expect("STOR f\r\n").Send("150 go\r\n");
  s.Run([&](int) { up.WaitDone(); }).Send("226 stored\r\n").Expect("NOOP\r\n").Send("200 ok\r\n");
  s.Start();
  peers::TempDir dir;
  const std::string local = dir.Write("resumed.bin", "precious");
  const std::string big = dir.File("big.bin");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::pwrite(fd, "xyz", 3, 5000000000), 3);
  ::close(fd);
  Engine e;
  AimPassive(e, s, "f");
  e.ftp.SetLocalFile(local.c_str());
  e.ftp.StartByte.SetText("2500000000");
  ASSERT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(e.sink.counts.back(), 2500000003);
  const int in = ::open(local.c_str(), O_RDONLY);
  char head[8] = {}, tail[4] = {};
  EXPECT_EQ(::pread(in, head, 8, 0), 8);
  EXPECT_EQ(::pread(in, tail, 4, 2500000000), 3);
  ::close(in);
  EXPECT_EQ(std::string(head, 8), "precious");
  EXPECT_STREQ(tail, "abc");
  e.ftp.SetLocalFile(big.c_str());
  e.ftp.StartByte.SetText("5000000000");
  ASSERT_EQ(e.ftp.DoAction(ftpUpload), 0) << e.Error();
  EXPECT_EQ(up.received(), "xyz");
  EXPECT_EQ(e.sink.counts.back(), 5000000003);
  // An offset the server would read otherwise than the engine is refused before anything goes out.
  e.ftp.SetTimeout(2);
  e.ftp.SetLocalFile(local.c_str());
  for (const char* start : {"+100", " 100", "-5", "99999999999999999999"}) {
    e.ftp.StartByte.SetText(start);
    EXPECT_EQ(e.ftp.DoAction(ftpDownload), 8) << start;
    EXPECT_EQ(e.Error(), "StartByte is not a number of bytes.");
  }
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  const int again = ::open(local.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(again, head, 8, 0), 8);
  ::close(again);
  EXPECT_EQ(std::string(head, 8), "precious");
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

TEST(FTPScripted, ThroughAProxyThePassiveConnectionGoesToTheServersOwnHost) {
  // There the control connection's peer is the proxy (127.0.0.1); the server's host is
  // 127.0.0.2, and the reply names a third.
  ScriptedServer data("127.0.0.2");
  data.Accept().Send("abc").Close();
  data.Start();
  ScriptedServer s;
  s.Accept()
      .Expect(std::string("\x05\x01\x00", 3))
      .Send(std::string("\x05\x00", 2))
      .Expect(std::string("\x05\x01\x00\x01\x7f\x00\x00\x02\x08\x49", 10))
      .Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x02\x00\x15", 10) + "220 hi\r\n")
      .Expect("PASV\r\n")
      .Send(PasvReply(data.port(), "127,0,0,3"))
      .Expect("RETR f\r\n")
      .Send("150 go\r\n")
      .Run([&](int) { data.WaitDone(); })
      .Send("226 sent\r\n");
  s.Start();
  Engine e;
  e.ftp.Firewall.FirewallType = fwSOCKS5;
  ASSERT_EQ(0, e.ftp.Firewall.SetFirewallHost("127.0.0.1"));
  e.ftp.Firewall.FirewallPort = static_cast<WORD>(s.port());
  e.ftp.SetRemoteHost("127.0.0.2");
  e.ftp.RemotePort = 2121;
  e.ftp.Passive = 1;
  e.ftp.SetRemoteFile("f");
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  // A host named meanwhile is for the next connection, not this one's data.
  e.ftp.SetRemoteHost("127.0.0.3");
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(e.sink.body, "abc");
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
  EXPECT_EQ("", data.failures());
}

TEST(FTPScripted, LongAndUnendedListingLinesArriveWhole) {
  const std::string longName(3000, 'L');
  ScriptedServer data;
  data.Accept().Send("short\r\n" + longName + "\r\nlast").Close();
  data.Start();
  ScriptedServer s;
  s.Accept()
      .Send("220 hi\r\n")
      .Expect("PASV\r\n")
      .Send(PasvReply(data.port()))
      .Expect("NLST\r\n")
      .Send("150 list\r\n")
      .Run([&](int) { data.WaitDone(); })
      .Send("226 listed\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.Passive = 1;
  ASSERT_EQ(e.ftp.DoAction(ftpListDirectory), 0) << e.Error();
  ASSERT_EQ(e.sink.dirs.size(), 3u);
  EXPECT_EQ(e.sink.dirs[0].name, "short");
  EXPECT_EQ(e.sink.dirs[1].name, longName);
  EXPECT_EQ(e.sink.dirs[2].name, "last");
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// A passive data connection refused: whatever the server then says, nothing came, and the file
// the user had stays as it was.
TEST(FTPScripted, APassiveConnectionThatCannotBeMadeFailsTheTransfer) {
  ScriptedServer s;
  UpToPassiveCommand(s, peers::FreePort(), "RETR f").Send("150 go\r\n226 done\r\n");
  s.Start();
  peers::TempDir dir;
  const std::string local = dir.Write("kept.txt", "old contents");
  Engine e;
  AimPassive(e, s, "f");
  e.ftp.SetLocalFile(local.c_str());
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), ws::WSAECONNREFUSED);
  EXPECT_EQ(e.Error(), "The data connection could not be made.");
  EXPECT_EQ(e.sink.Count("Start"), 0);
  EXPECT_EQ(peers::ReadFileBytes(local), "old contents");
  EXPECT_TRUE(s.WaitDone());
}

TEST(FTPScripted, EmptyDownloadClosedBeforeTheGoAheadStillEmptiesTheFile) {
  ScriptedServer data;
  data.Accept().Close();
  data.Start();
  ScriptedServer s;
  UpToPassiveCommand(s, data, "RETR empty");
  s.Run([&](int) { data.WaitDone(); }).Send("150 go\r\n226 done\r\n");
  s.Start();
  peers::TempDir dir;
  std::string local = dir.Write("stale.txt", "old contents");
  Engine e;
  AimPassive(e, s, "empty");
  e.ftp.SetLocalFile(local.c_str());
  // The close is handled before the reply: the reply waits until the close went through.
  e.sink.then = [&](const std::string& ev) {
    if (ev == "Trail 0 RETR empty") {
      for (int i = 0; i < 500 && e.sink.Count("End") == 0; ++i) e.ftp.CWsock::DoEvents(10, e.ftp.Window);
    }
  };
  ASSERT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(e.sink.Count("End"), 1);
  EXPECT_EQ(peers::ReadFileBytes(local), "");
  EXPECT_TRUE(s.WaitDone());
}

// Active mode: the server says it opens the data connection, then goes without ever connecting,
// with or without a last line unread before its close. Nothing will open it now, so the
// transfer ends with the control connection (fuzz findings: with no time-out it waited for ever).
TEST(FTPScripted, ServerGoneBeforeItsDataConnectionEndsTheTransfer) {
  for (const bool lastLine : {false, true}) {
    SCOPED_TRACE(lastLine ? "a line before the close" : "the close alone");
    ScriptedServer s;
    s.Accept().Send("220 hi\r\n").ExpectLine().Send("200 PORT ok\r\n").Expect("LIST\r\n");
    s.Send("150 opening\r\n226 done\r\n").Gate(1);
    if (lastLine) s.Send("211 late\r\n");
    s.Close();
    s.Start();
    Engine e;
    Aim(e, s);
    e.ftp.Passive = 0;
    e.sink.then = [&](const std::string& ev) {
      if (ev == "Trail 1 226 done") s.Open(1);
    };
    EXPECT_EQ(e.ftp.DoAction(ftpListDirectoryLong), CORV_INTERRUPTED);
    EXPECT_FALSE(e.ftp.Data.Connected);
    EXPECT_EQ(e.sink.Count("Trail 1 211 late"), lastLine ? 1 : 0);
    EXPECT_TRUE(s.WaitDone());
  }
}

// Active mode: the listener is on the control connection's own address only, and takes the
// server's connection only: a third party's (from another address) is closed unread, and the
// server's still comes through.
TEST(FTPScripted, ActiveDataConnectionComesFromTheServerOnly) {
  int port = 0;
  bool reachedElsewhere = true, intruderClosed = false;
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Run([&](int fd) {
    const std::string line = ReadAbortLine(fd);
    int h[6] = {};
    if (std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) == 6)
      port = h[4] * 256 + h[5];
  });
  s.Send("200 PORT ok\r\n").Expect("RETR f\r\n").Send("150 go\r\n").Run([&](int) {
    const int elsewhere = peers::ConnectFrom(nullptr, "127.0.0.2", port);
    reachedElsewhere = elsewhere >= 0;
    if (elsewhere >= 0) ::close(elsewhere);
    const int intruder = peers::ConnectFrom("127.0.0.2", "127.0.0.1", port);
    if (intruder >= 0 && ::send(intruder, "evil", 4, MSG_NOSIGNAL) == 4) intruderClosed = peers::PeerCloses(intruder, 5000);
    if (intruder >= 0) ::close(intruder);
    const int server = peers::ConnectFrom(nullptr, "127.0.0.1", port);
    if (server >= 0) ::send(server, "good", 4, MSG_NOSIGNAL);
    if (server >= 0) ::close(server);
  });
  s.Send("226 done\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.Passive = 0;
  e.ftp.SetRemoteFile("f");
  ASSERT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(e.sink.body, "good");
  EXPECT_FALSE(reachedElsewhere);
  EXPECT_TRUE(intruderClosed);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

TEST(FTPScripted, RefusedDownloadLeavesTheLocalFile) {
  ScriptedServer data;
  data.Accept().ReadUntilClosed();
  data.Start();
  ScriptedServer s;
  UpToPassiveCommand(s, data, "RETR gone");
  s.Run([&](int) { data.WaitStep(1); }).Send("550 gone\r\n");
  s.Start();
  peers::TempDir dir;
  std::string local = dir.Write("keep.txt", "precious");
  Engine e;
  AimPassive(e, s, "gone");
  e.ftp.SetLocalFile(local.c_str());
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), FTP_REPLY_FAILED);
  EXPECT_EQ(peers::ReadFileBytes(local), "precious");
  EXPECT_FALSE(e.ftp.Data.Connected) << "a failed action closes the data side";
  EXPECT_TRUE(s.WaitDone());
}

TEST(FTPScripted, UploadWaitingForTheGoAheadSleeps) {
  ScriptedServer data;
  data.Accept().ReadUntilClosed();
  data.Start();
  ScriptedServer s;
  UpToPassiveCommand(s, data, "STOR up");
  s.Send("150 go\r\n").Run([&](int) { data.WaitDone(); }).Send("226 stored\r\n");
  s.Start();
  peers::TempDir dir;
  Engine e;
  AimPassive(e, s, "up");
  e.ftp.SetLocalFile(dir.Write("up.txt", "quotes").c_str());
  bool woken = true;
  e.sink.then = [&](const std::string& ev) {
    if (ev != "Trail 0 STOR up") return;
    // The data connection is open, but nothing may go out before the reply: a wait pass that
    // wakes the next one at once would spin until the server answers.
    e.ftp.FlushEvents();
    ASSERT_EQ(e.ftp.OnReplyWait(), 0);
    MSG msg;
    woken = PeekMessageA(&msg, e.ftp.Window, WM_CORV_SOCKET, WM_CORV_SOCKET, PM_NOREMOVE);
  };
  ASSERT_EQ(e.ftp.DoAction(ftpUpload), 0) << e.Error();
  EXPECT_FALSE(woken);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ(data.received(), "quotes");
}

// An abort from a handler of the download: the handler's call returns at once, the action
// ends with 141 and the reply that ended the transfer, and the next command gets its own
// reply. `answer` is what the server sends once it has read the ABOR, "" when the handler
// runs before RETR is sent (then RETR must not go out). A refused file (550) stays as it was.
void AbortFromHandler(const std::string& trigger, const std::string& answer, const std::string& text) {
  SCOPED_TRACE(trigger);
  std::string abortLine;
  ScriptedServer data;
  data.Accept().Send("part").Stall();
  data.Start();
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("PASV\r\n").Send(PasvReply(data.port()));
  if (!answer.empty()) {
    s.Expect("RETR big\r\n");
    if (answer[0] != '5') s.Send("150 go\r\n");
    s.Run([&](int fd) { abortLine = ReadAbortLine(fd); }).Send(answer).Expect("NOOP\r\n").Send("200 in step\r\n");
  }
  s.Expect("NOOP\r\n").Send("200 fine\r\n");
  s.Start();
  peers::TempDir dir;
  const std::string local = dir.Write("keep.bin", "precious");
  Engine e;
  AimPassive(e, s, "big");
  e.ftp.SetLocalFile(local.c_str());
  e.ftp.SetTimeout(0);
  int actionSeen = -1, busy = -1, abort = -1;
  e.sink.then = [&](const std::string& ev) {
    if (ev == trigger && abort == -1) {
      actionSeen = e.ftp.CurrentAction;
      busy = e.ftp.DoAction(ftpDeleteFile);
      abort = e.ftp.DoAction(ftpAbort);
    }
  };
  EXPECT_EQ(e.ftp.DoAction(ftpDownload), FTP_REPLY_FAILED) << "an aborted transfer is no success";
  EXPECT_EQ(e.Error(), text);
  EXPECT_EQ(actionSeen, ftpDownload);
  EXPECT_EQ(busy, FTP_BUSY);
  EXPECT_EQ(abort, 0);
  EXPECT_EQ(e.sink.Count("End"), e.sink.Count("Start")) << "a data connection made is closed";
  EXPECT_EQ(e.ftp.CurrentAction, 0);
  if (e.sink.Count("Trail 1 1") == 0) {
    EXPECT_EQ(peers::ReadFileBytes(local), "precious");
  }
  e.sink.then = nullptr;
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 fine");
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
  if (answer.empty()) return;
  EXPECT_EQ(abortLine.compare(0, 3, "\xFF\xF4\xFF"), 0) << "Telnet IP and DM before the command";
  EXPECT_NE(abortLine.find("ABOR\r"), std::string::npos) << abortLine;
}

TEST(FTPScripted, AbortAndCallsFromHandlers) {
  const std::string aborted = "426 transfer aborted\r\n226 abort done\r\n";
  AbortFromHandler("Transfer", aborted, "426 transfer aborted");
  AbortFromHandler("Trail 1 150 go", aborted, "426 transfer aborted");
  // Before the command is sent: it is not sent.
  AbortFromHandler("Trail 0 RETR big", "", "Aborted.");
  // The data connection stands, the server refuses the file and then answers the ABOR.
  AbortFromHandler("Start", "550 no such file\r\n225 nothing to abort\r\n", "550 no such file");
}

// A transfer stopped by an interrupt or abort from a handler (a transfer event, the trail of
// a preliminary reply) or by the time-out: the engine sends ABOR and NOOP and reads what the
// transfer still owes up to the NOOP's reply, and the next command gets its own. `answer` is
// what the server sends once it has read the ABOR: the transfer's 426 and the ABOR's 226, a
// single 226, only the transfer's 426 (a server that ignores an ABOR behind the urgent bytes),
// or nothing at all (then the connection is closed, as late as the recovery's own bound). The
// action stays busy through the recovery, and its file is flushed when it ends, not inside the
// handler. No time-out is needed for any of it.
void StoppedTransfer(const std::string& trigger, const char* answer, bool abort = false) {
  SCOPED_TRACE(trigger + ", answer " + (answer ? answer : "none") + (abort ? ", abort" : ""));
  std::string abortLine;
  ScriptedServer data;
  data.Accept().Send("some").Stall();
  data.Start();
  ScriptedServer s;
  UpToPassiveCommand(s, data, "RETR f").Send("150 go\r\n").Run([&](int fd) { abortLine = ReadAbortLine(fd); });
  if (answer)
    s.Send(answer).Expect("NOOP\r\n").Send("200 in step\r\n").Expect("NOOP\r\n").Send("200 own reply\r\n");
  s.Stall();
  s.Start();
  Engine e;
  AimPassive(e, s, "f");
  e.ftp.SetLocalFile("/dev/full");
  e.ftp.SetRemotePath("kept");
  e.ftp.SetTimeout(trigger.empty() ? 1 : 0);
  bool inHandler = false, errorInHandler = false;
  int busy = -1;
  std::string path;
  e.sink.then = [&](const std::string& ev) {
    errorInHandler = errorInHandler || (inHandler && ev.rfind("Error", 0) == 0);
    if (ev == trigger) {
      inHandler = true;
      e.ftp.DoAction(abort ? ftpAbort : ftpIdle);
      inHandler = false;
    }
    if (ev == "Trail 0 ABOR" && busy == -1) {
      e.ftp.Command.SetText("NOOP");
      busy = e.ftp.DoAction(FTP_ACTION_COMMAND);
      path = e.ftp.GetRemotePath();
    }
  };
  const int r = e.ftp.DoAction(ftpDownload);
  if (abort) {
    EXPECT_EQ(r, FTP_REPLY_FAILED);
    EXPECT_EQ(e.Error(), std::string(answer).substr(0, 3) == "426" ? std::string(answer).substr(0, std::string(answer).find('\r')) : "Aborted.");
  } else {
    EXPECT_EQ(r, CORV_INTERRUPTED);
    EXPECT_EQ(e.Error(), trigger.empty() ? "Timeout" : "Interrupted");
  }
  EXPECT_EQ(busy, FTP_BUSY);
  EXPECT_EQ(path, "kept") << "no PWD while the action runs";
  EXPECT_FALSE(errorInHandler);
  EXPECT_EQ(e.ftp.CurrentAction, 0);
  EXPECT_FALSE(e.ftp.Data.Connected);
  EXPECT_NE(abortLine.find("ABOR\r"), std::string::npos) << abortLine;
  EXPECT_EQ(e.ftp.Firewall.IsConnected(), answer != nullptr);
  if (!answer) return;
  e.sink.then = nullptr;
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 own reply");
  EXPECT_TRUE(s.WaitStep(12));
  EXPECT_EQ("", s.failures());
}

TEST(FTPScripted, InterruptOrTimeoutLeavesTheControlConnectionInStep) {
  const char* both = "426 aborted\r\n226 abort done\r\n";
  const char* single226 = "226 abort done\r\n";
  const char* ignored = "426 connection closed\r\n";
  StoppedTransfer("Transfer", both);
  StoppedTransfer("Trail 1 150 go", both);
  StoppedTransfer("", both);  // the time-out
  StoppedTransfer("Transfer", nullptr);
  StoppedTransfer("Transfer", single226);
  StoppedTransfer("Transfer", single226, true);
  StoppedTransfer("Transfer", ignored);
  StoppedTransfer("Transfer", ignored, true);
}

// Handlers of the recovery's own trail: a Timeout set there is the next action's and the
// recovery keeps its own bound against a server gone silent (it waited without any); a throw
// there leaves Timeout as the user set it (it was left at the recovery's bound).
TEST(FTPScripted, HandlersOfTheRecoveryKeepItsBoundAndTheTimeout) {
  bool closed = false;
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("SITE X\r\n").Send("150 wait\r\n").Expect("NOOP\r\n").Run([&](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    while (!closed && ::poll(&p, 1, 5000) == 1) closed = ::read(fd, &c, 1) <= 0;
  });
  s.Close().Accept().Send("220 hi\r\n").Expect("SITE X\r\n").Send("150 wait\r\n").ReadUntilClosed();
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.SetTimeout(0);
  e.ftp.Command.SetText("SITE X");
  bool toThrow = false;
  e.sink.then = [&](const std::string& ev) {
    if (ev == "Trail 1 150 wait") e.ftp.DoAction(ftpIdle);
    if (ev == "Trail 0 NOOP" && toThrow) throw 7;
    if (ev == "Trail 0 NOOP") e.ftp.SetTimeout(30);
  };
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), CORV_INTERRUPTED);
  EXPECT_TRUE(s.WaitStep(6));  // past the silent step
  EXPECT_TRUE(closed) << "the recovery gave up by itself";
  EXPECT_EQ(e.ftp.GetTimeout(), 30u);
  toThrow = true;
  EXPECT_THROW(e.ftp.DoAction(FTP_ACTION_COMMAND), int);
  e.ftp.Recover();
  EXPECT_EQ(e.ftp.GetTimeout(), 30u);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// An interrupt from the trail of a command stops the action before the command is sent.
TEST(FTPScripted, InterruptFromACommandsTrailSendsNothing) {
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("NOOP\r\n").Send("200 fine\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  e.sink.then = [&](const std::string& ev) {
    if (ev == "Trail 0 MKD x") e.ftp.DoAction(ftpIdle);
  };
  e.ftp.SetRemoteFile("x");
  EXPECT_EQ(e.ftp.DoAction(ftpMakeDirectory), CORV_INTERRUPTED);
  EXPECT_EQ(e.Error(), "Interrupted");
  e.sink.then = nullptr;
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// 421: the server closes the connection; the engine closes its side at once.
TEST(FTPScripted, A421ClosesTheControlConnection) {
  Engine e;
  {
    ScriptedServer s;
    s.Accept().Send("220 hi\r\n").Expect("NOOP\r\n").Send("421 closing down\r\n").Close();
    s.Start();
    Aim(e, s);
    ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
    e.ftp.Command.SetText("NOOP");
    EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), FTP_REPLY_FAILED);
    EXPECT_EQ(e.Error(), "421 closing down");
    EXPECT_FALSE(e.ftp.Firewall.IsConnected());
    EXPECT_EQ(e.sink.Count("Trail 2 Disconnected."), 1);
    EXPECT_STREQ(e.ftp.GetRemotePath(), "");
    EXPECT_TRUE(s.WaitDone());
  }
  // The server is gone: the next command logs on afresh and fails with the connect's error.
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 10061) << e.Error();

  // Between actions: the 421 of a server that drops an idle connection is read as soon as
  // the program's loop runs (an interrupt made while idle does not stop that), and the
  // connection is closed before the line is reported: an action started from its trail logs
  // on afresh.
  ScriptedServer idle;
  idle.Accept().Send("220 hi\r\n").Gate(1).Send("421 Timeout.\r\n").Close();
  idle.Accept().Send("220 again\r\n").Expect("NOOP\r\n").Send("200 ok\r\n").Stall();
  idle.Start();
  Aim(e, idle);
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  EXPECT_EQ(e.ftp.DoAction(ftpIdle), 0);
  e.sink.Clear();
  int nested = -1;
  e.sink.then = [&](const std::string& ev) {
    if (ev != "Trail 1 421 Timeout.") return;
    e.ftp.Command.SetText("NOOP");
    nested = e.ftp.DoAction(FTP_ACTION_COMMAND);
  };
  idle.Open(1);
  MSG m;
  for (int i = 0; i < 500 && nested == -1; ++i) {
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, 0xFF);
  }
  EXPECT_EQ(nested, 0) << e.Error();
  ASSERT_GE(e.sink.events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(e.sink.events.begin(), e.sink.events.begin() + 2),
            (std::vector<std::string>{"Trail 2 Disconnected.", "Trail 1 421 Timeout."}));
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 ok");
  EXPECT_TRUE(idle.WaitStep(9));
  EXPECT_EQ("", idle.failures());
}

// Lines the server sends between actions are all read and reported: none is left over to
// pass for the next command's reply, also when two actions run back to back with no message
// handled between them.
TEST(FTPScripted, UnsolicitedLinesBetweenActionsAreAllRead) {
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Gate(1).Send("200 one\r\n500 two\r\n").Expect("NOOP\r\n").Send("200 own\r\n");
  s.Expect("NOOP\r\n").Send("200 first\r\n200 stray\r\n").Expect("NOOP\r\n").Send("200 second\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  s.Open(1);
  for (int i = 0; i < 500 && e.sink.Count("Trail 1 500 two") == 0; ++i) e.ftp.CWsock::DoEvents(10, e.ftp.Window);
  EXPECT_EQ(e.sink.Only("Trail 1"), (std::vector<std::string>{"Trail 1 220 hi", "Trail 1 200 one", "Trail 1 500 two"}));
  e.ftp.Command.SetText("NOOP");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 own");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  e.sink.Clear();
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 second");
  EXPECT_EQ(e.sink.events, (std::vector<std::string>{"Trail 1 200 stray", "Trail 0 NOOP", "Trail 1 200 second"}));
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// A line that came after the last action, held by a read pass that let the queue run after
// receiving it (a slow machine: here every receive takes a few bytes and moves the clock on),
// is read before the next command goes out, not taken for its reply.
TEST(FTPScripted, LineHeldByAPassThatLetTheQueueRunIsReadBeforeTheCommand) {
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("NOOP\r\n").Send("200 first\r\n").Gate(1).Send("553 stray\r\n");
  s.Expect("NOOP\r\n").Send("200 own\r\n");
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.Command.SetText("NOOP");
  ASSERT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  s.Open(1);
  // No message is handled until the next action: the line waits in the socket.
  ws::fd_set readable{};
  ws::FdSetAdd(e.ftp.Socket, &readable);
  const ws::timeval bound{10, 0};
  ASSERT_EQ(WinsockProcs.select(0, &readable, nullptr, nullptr, &bound), 1);
  static int (*realRecv)(ws::SOCKET, char*, int, int) = nullptr;
  static DWORD moved = 0;
  realRecv = WinsockProcs.recv;
  WinsockProcs.recv = [](ws::SOCKET sock, char* buffer, int n, int flags) {
    const int got = realRecv(sock, buffer, n < 4 ? n : 4, flags);
    if (got > 0) win32::test::SetTickOffset(moved += 50);
    return got;
  };
  e.sink.Clear();
  const int r = e.ftp.DoAction(FTP_ACTION_COMMAND);
  WinsockProcs.recv = realRecv;
  win32::test::SetTickOffset(0);
  EXPECT_EQ(r, 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "200 own");
  EXPECT_EQ(e.sink.Only("Trail 1"), (std::vector<std::string>{"Trail 1 553 stray", "Trail 1 200 own"}));
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

// The final reply comes in one segment with the reply before and the close, and a handler of
// that reply lets the queue run (as a repaint does): the close, handled while reading is
// paused, leaves the final reply to be read.
TEST(FTPScripted, FinalReplyThatCameWithTheCloseIsRead) {
  ScriptedServer s;
  s.Accept().Send("220 hi\r\n").Expect("SITE X\r\n").Send("150 working\r\n226 done\r\n").Close();
  s.Start();
  Engine e;
  Aim(e, s);
  e.sink.then = [&](const std::string& ev) {
    if (ev != "Trail 1 150 working") return;
    for (int i = 0; i < 500 && e.ftp.Firewall.IsConnected(); ++i) e.ftp.CWsock::DoEvents(10, e.ftp.Window);
  };
  e.ftp.Command.SetText("SITE X");
  EXPECT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  EXPECT_STREQ(e.ftp.Reply.Text(), "226 done");
  EXPECT_FALSE(e.ftp.Firewall.IsConnected());
  EXPECT_TRUE(s.WaitDone());
}

// A server that never greets: the logon's time-out closes the connection, with nothing sent
// into it and no second wait.
TEST(FTPScripted, SilentGreetingClosesAtTheTimeout) {
  ScriptedServer s;
  s.Accept().ReadUntilClosed();
  s.Start();
  Engine e;
  Aim(e, s);
  e.ftp.SetTimeout(1);
  EXPECT_EQ(e.ftp.DoAction(ftpLogon), CORV_INTERRUPTED);
  EXPECT_EQ(e.Error(), "Timeout");
  EXPECT_FALSE(e.ftp.Firewall.IsConnected());
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ(s.received(), "");
}

TEST(FTPScripted, FieldsSetByAHandlerWhileTheirCommandIsSent) {
  // The handler replaces the text of the command being sent, or the fields of the running
  // download: the line that goes out is the one the trail announced, and the download goes
  // on with the file, offset and mode it began with.
  const std::string user(150, 'u');
  const std::string command = "SITE " + std::string(150, 'c');
  ScriptedServer data;
  data.Accept().Send("data").Close();
  data.Start();
  ScriptedServer s;
  s.Accept()
      .Send("220 hi\r\n")
      .Expect("USER " + user + "\r\n")
      .Send("230 in\r\n")
      .Expect(command + "\r\n")
      .Send("200 ok\r\n")
      .Expect("PASV\r\n")
      .Send(PasvReply(data.port()))
      .Expect("RETR f\r\n")
      .Send("150 go\r\n")
      .Run([&](int) { data.WaitDone(); })
      .Send("226 sent\r\n");
  s.Start();
  peers::TempDir dir;
  const std::string local = dir.File("got.bin"), other = dir.Write("other.bin", "other");
  Engine e;
  AimPassive(e, s, "f");
  e.ftp.SetLocalFile(local.c_str());
  e.ftp.User.SetText(user.c_str());
  e.sink.then = [&](const std::string& ev) {
    if (ev.rfind("Trail ", 0) == 0 || ev == "Start") {
      e.ftp.User.SetText("x");
      e.ftp.Command.SetText("y");
      e.ftp.SetLocalFile(other.c_str());
      e.ftp.StartByte.SetText("2");
      e.ftp.Passive = 0;
    }
  };
  ASSERT_EQ(e.ftp.DoAction(ftpLogon), 0) << e.Error();
  e.ftp.Command.SetText(command.c_str());
  ASSERT_EQ(e.ftp.DoAction(FTP_ACTION_COMMAND), 0) << e.Error();
  e.ftp.SetLocalFile(local.c_str());
  e.ftp.StartByte.SetText("");
  e.ftp.Passive = 1;
  ASSERT_EQ(e.ftp.DoAction(ftpDownload), 0) << e.Error();
  EXPECT_EQ(peers::ReadFileBytes(local), "data");
  EXPECT_EQ(peers::ReadFileBytes(other), "other");
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ("", s.failures());
}

TEST(FTPScripted, RefusedConnection) {
  Engine e;
  e.ftp.RemotePort = static_cast<WORD>(peers::FreePort());
  int r = e.ftp.DoAction(ftpListDirectory);
  EXPECT_EQ(r, 10061);
  ASSERT_EQ(e.sink.Count("Error 142 Failed to connect: "), 1);
  EXPECT_EQ(e.sink.Count("Trail 2 Connecting to FTP server."), 1);
  EXPECT_EQ(e.sink.Count("Trail 0"), 0);
  EXPECT_EQ(e.ftp.CurrentAction, 0);
}

}  // namespace
