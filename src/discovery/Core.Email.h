#pragma once
// Sends one plain-text e-mail over SMTP (plain, STARTTLS or implicit TLS) through libcurl, on a thread
// of its own, and reports the outcome on the GUI thread. Failures never raise into the caller: they
// come back as false with the mail layer's error text.

#include "RTL.Thread.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the mail body with the value its caller attached to it (the alert mail keeps a device
// hash there to mark the devices once the mail went out).
struct TMailLine
{
  std::string Text;
  std::uint64_t Object = 0;
};
using TMailLines = std::vector<TMailLine>;

// Runs on the GUI thread; Lines is valid only during the call.
using TSendMailDoneEvent =
    std::function<void(bool Success, const std::string& ErrorText, const TMailLines& Lines)>;

// Connection types of the setting AdvMailConnection.
enum : std::uint8_t
{
  mcRegular = 0,  // port 25, no TLS
  mcStartTls = 1, // port 587, STARTTLS required
  mcTls = 2       // port 465, TLS from the start
};

class TSendMailAsync final : public TThread
{
public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // Created suspended; the creator sets FreeOnTerminate as it likes and calls Start.
  TSendMailAsync(const TMailLines& ALines, std::string ASubject, std::string ARecipients,
                 std::string AServer, std::string ASender, std::string AUserName,
                 std::string APassword, std::uint8_t AConnType, TSendMailDoneEvent AOnDone);
  ~TSendMailAsync() override;

  std::string ErrorText;
  bool Success = false;
  TMailLines Lines;
  std::string Subject;
  std::string Recipients;
  std::string Server;
  std::string Sender;
  std::string UserName;
  std::string Password;
  std::uint8_t ConnType = mcRegular;
  TSendMailDoneEvent OnDone;

protected:
  void Execute() override;

private:
  void NotifyDone();
};

// The error of a mail with the automatic settings while no relay account is set (AdvRelayServer).
inline constexpr const char* SNoMailRelay = "No mail relay account is configured for the automatic mail settings";

// Starts a self-freeing mail thread and returns at once; OnDone runs on the GUI thread.
void SendMailAsync(const TMailLines& Lines, const std::string& Subject, const std::string& Recipients,
                   const std::string& Server, const std::string& Sender, const std::string& UserName,
                   const std::string& Password, std::uint8_t ConnType, TSendMailDoneEvent OnDone);

// Sends synchronously. Server is "host" or "host:port" as ReadMailServer reads it, and a text it
// refuses fails the send (never a guessed port); an empty Sender means the first recipient;
// authentication only when both UserName and Password are given. Returns false with ErrorText on
// any failure.
bool SendMail(const TMailLines& Lines, const std::string& Subject, const std::string& Recipients,
              const std::string& Server, const std::string& Sender, const std::string& UserName,
              const std::string& Password, std::uint8_t ConnType, std::string& ErrorText);

// ---- Pieces of SendMail, exposed for tests ----

// A server text read as "host" or "host:port", split at its first ':' with the blanks around the
// host and the port ignored; the settings check and the sender both read it here. Nothing when the
// text names no server a mail can reach: no host, a host holding blanks, control characters, '@'
// or angle brackets, or a port that is not 1 to 65535 in decimal digits. An IPv6 literal is not
// read (its colons leave no valid port).
// The port of a connection type: 25, 587, 465; 0 for an unknown type, which no connection can use.
std::uint16_t DefaultMailPort(std::uint8_t ConnType);

struct TMailServer
{
  std::string Host;
  std::uint16_t Port = 0; // 0: none given, the connection type's port
  // The port a mail of that connection type goes to.
  std::uint16_t PortFor(std::uint8_t ConnType) const { return Port != 0 ? Port : DefaultMailPort(ConnType); }
};
std::optional<TMailServer> ReadMailServer(std::string_view Server);

// The addresses of an address list: items separated by ',' or ';' (not inside quotes or <>), each
// either a bare address or "Name <address>". Throws std::runtime_error on an address holding
// blanks, control characters or angle brackets, which could smuggle SMTP commands or headers.
std::vector<std::string> ParseAddressList(const std::string& Text);

// The first entry of an address list that is not an address (a local part, '@' and a domain): the
// address of that item, or the whole text trimmed when the list does not parse or names nobody
// (empty for an empty text or blanks alone). Nothing when every entry is an address.
std::optional<std::string> FirstBadMailAddress(const std::string& Text);

// The whole message: headers, a blank line and the base64 body, with CR LF line ends.
std::string BuildMailMessage(const TMailLines& Lines, const std::string& Subject,
                             const std::vector<std::string>& Recipients, const std::string& Sender);

// The Subject header value: the text itself when it is printable ASCII, else RFC 2047 encoded
// words (UTF-8, base64) folded onto continuation lines.
std::string EncodeMailSubject(const std::string& Subject);

// The server's replies as they arrive, one line at a time (a line "550-..." continues its reply,
// "550 ..." ends it). A reply's text is its lines joined by blanks, control characters dropped,
// at most MaxText bytes: a failure's reason in the server's own words.
class TSmtpReplies
{
public:
  static constexpr std::size_t MaxText = 512;

  void AddLine(std::string_view Line);
  // The last complete reply and its code (0 before one came).
  const std::string& Last() const { return FLast; }
  int LastCode() const { return FLastCode; }
  // The last refusal (4xx or 5xx) not followed by a positive reply; the closing "221" after a
  // failure does not count as one. Empty when there is none.
  const std::string& Refusal() const { return FRefusal; }

private:
  std::string FPending;
  std::string FLast;
  int FLastCode = 0;
  std::string FRefusal;
};

// Trust only this CA bundle for the server certificate instead of the system store (tests use it
// with a CA of their own). Empty restores the system store.
void SetMailCAFile(const std::string& CAFile);
