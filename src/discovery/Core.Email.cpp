/*
 * Sends one plain-text mail over SMTP through libcurl and reports the outcome as a bool with error
 * text rather than an exception. SendMail checks the server text with ReadMailServer and the
 * addresses with ParseAddressList, then builds the whole message with BuildMailMessage, which uses
 * MailDate, EncodeMailSubject and Base64. It then sets up a libcurl URL part by part. During the
 * transfer, ReadMessage feeds the message out of a TReadState, and ReplyLine passes each server
 * line to a TSmtpReplies, whose refusal becomes the error text. TSendMailAsync runs SendMail on
 * its own thread and hands the result to the GUI thread. The CA bundle name is the only state
 * shared across threads and sits behind a mutex.
 */
#include "Core.Email.h"

#include "Core.Curl.h"
#include "RTL.SysUtils.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// Guards CAFileName, because SetMailCAFile and the mail threads that read the name can run on
// different threads.
std::mutex CAFileLock;
std::string CAFileName;

// Returns a copy made under the lock, so the caller keeps a stable string even if the name is
// changed during a send.
std::string MailCAFile()
{
  std::lock_guard lock(CAFileLock);
  return CAFileName;
}

// Strips only spaces and tabs; a text of blanks alone gives an empty string, and " a b\t" gives "a
// b".
std::string Trim(const std::string& S)
{
  auto first = S.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  auto last = S.find_last_not_of(" \t");
  return S.substr(first, last - first + 1);
}

// Standard base64 with '=' padding, used for both the subject's encoded words and the body.
std::string Base64(const std::string& Data)
{
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact output length: for example, 4 input bytes give (4+2)/3*4 = 8 characters.
  out.reserve((Data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size so that only full triples are taken and no unsigned subtraction can
  // wrap on short input.
  for (; i + 2 < Data.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(Data[i]) << 16) | (std::uint8_t(Data[i + 1]) << 8) | std::uint8_t(Data[i + 2]);
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += Alphabet[(v >> 6) & 63];
    out += Alphabet[v & 63];
  }
  // A tail of two bytes gives three characters and one '='; a tail of one byte gives two
  // characters and "==".
  if (i < Data.size()) {
    std::uint32_t v = std::uint8_t(Data[i]) << 16;
    if (i + 1 < Data.size())
      v |= std::uint8_t(Data[i + 1]) << 8;
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += i + 1 < Data.size() ? Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Date header in RFC 5322 form, in UTC; built by hand since strftime follows the process locale.
std::string MailDate()
{
  static const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r rather than gmtime, since this runs on mail threads and must not share a static
  // result.
  gmtime_r(&now, &tm);
  char buf[64];
  // The modulo keeps both table indexes in range whatever gmtime_r left in the struct.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", Days[tm.tm_wday % 7], tm.tm_mday,
                Months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Checks only that an address can sit in an SMTP command or header without breaking it; '@' and
// domain shape are checked elsewhere, in FirstBadMailAddress.
bool IsValidAddress(const std::string& A)
{
  if (A.empty())
    return false;
  return std::none_of(A.begin(), A.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == ';';
  });
}

// The TLS library's words for a handshake answered in plain text (OpenSSL, GnuTLS): the server
// speaks SMTP without TLS on that port.
bool IsPlainAnswerToTls(CURLcode Code, const std::string& Text)
{
  // Only a failed TLS handshake qualifies; any other libcurl error is reported unchanged.
  if (Code != CURLE_SSL_CONNECT_ERROR)
    return false;
  for (const char* Words : {"wrong version number", "packet length too long", "unexpected TLS packet"})
    if (Text.find(Words) != std::string::npos)
      return true;
  return false;
}

// One deleter type serves both unique_ptr uses below, picking the libcurl free function by
// overload.
struct TCurlDeleter
{
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
  void operator()(CURLU* U) const { curl_url_cleanup(U); }
};

// libcurl hands every server reply line to the header callback.
std::size_t ReplyLine(char* Data, std::size_t Size, std::size_t Count, void* User)
{
  // Returning the full byte count tells libcurl the line was consumed; any smaller value would
  // abort the transfer.
  static_cast<TSmtpReplies*>(User)->AddLine(std::string_view(Data, Size * Count));
  return Size * Count;
}

// Data must outlive the transfer; Offset counts the bytes already handed to libcurl.
struct TReadState
{
  const std::string* Data;
  std::size_t Offset = 0;
};

std::size_t ReadMessage(char* Buffer, std::size_t Size, std::size_t Count, void* User)
{
  auto* state = static_cast<TReadState*>(User);
  // Once Offset reaches the end, n is 0, which libcurl takes as the end of the upload. A 1000-byte
  // message read with a 16384-byte buffer goes out in one call, followed by a call returning 0.
  std::size_t n = std::min(Size * Count, state->Data->size() - state->Offset);
  std::memcpy(Buffer, state->Data->data() + state->Offset, n);
  state->Offset += n;
  return n;
}

// Bounds for a server that stops answering; the mail is small, so these never cut a working send.
constexpr long ConnectTimeoutSec = 30;
// CURLOPT_TIMEOUT bounds the whole transfer, including the connect phase that ConnectTimeoutSec
// bounds on its own.
constexpr long TotalTimeoutSec = 180;

} // namespace

// Takes effect for sends started afterwards, since each SendMail reads the name once before its
// transfer.
void SetMailCAFile(const std::string& CAFile)
{
  std::lock_guard lock(CAFileLock);
  CAFileName = CAFile;
}

void TSmtpReplies::AddLine(std::string_view Line)
{
  // Line ends are removed first, so that the '-' test and the three-digit code are read from the
  // text itself.
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.remove_suffix(1);
  // A line that does not start with three digits is ignored and leaves any pending reply
  // untouched.
  if (Line.size() < 3 || !std::all_of(Line.begin(), Line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
    return;
  std::string clean;
  for (char c : Line)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
      clean += c;
  if (!FPending.empty())
    FPending += ' ';
  // Each line is cut to MaxText before it is joined, and the joined text is cut again, so a long
  // multi-line reply never grows past MaxText.
  FPending += clean.substr(0, MaxText);
  if (FPending.size() > MaxText)
    FPending.resize(MaxText);
  if (Line.size() > 3 && Line[3] == '-')
    return; // more lines of this reply follow
  FLast = std::move(FPending);
  FPending.clear();
  // The code comes from the final line of the reply: "550 5.1.1 User unknown" gives 550.
  FLastCode = (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
  // A refusal survives the closing 221, but any other positive reply clears it, so only a refusal
  // that was never followed by success is reported.
  if (FLastCode >= 400)
    FRefusal = FLast;
  else if (FLastCode != 221)
    FRefusal.clear();
}

// The text is split at the first colon: "mail.example.org:2525" gives Port 2525, while
// "mail.example.org" and "mail.example.org:" both give Port 0.
std::optional<TMailServer> ReadMailServer(std::string_view Server)
{
  const auto colon = Server.find(':');
  TMailServer result;
  result.Host = Trim(std::string(Server.substr(0, colon)));
  // Refusing '@' keeps a text like "user@host" from being read as a host.
  if (!IsValidAddress(result.Host) || result.Host.find('@') != std::string::npos)
    return std::nullopt;
  if (colon == std::string_view::npos)
    return result;
  const std::string port = Trim(std::string(Server.substr(colon + 1)));
  if (port.empty())
    return result;
  // Decimal digits and nothing else: no sign, no base prefix, no trailing text.
  unsigned value = 0;
  const char* end = port.data() + port.size();
  // from_chars on an unsigned value accepts neither '+' nor '-'. The stop check rejects trailing
  // text such as "25x", and an overflow comes back as an error, so out-of-range values are refused
  // like 0.
  const auto [stop, error] = std::from_chars(port.data(), end, value);
  if (error != std::errc() || stop != end || value < 1 || value > 65535)
    return std::nullopt;
  result.Port = static_cast<std::uint16_t>(value);
  return result;
}

// The ports match the connection types; 0 makes PortFor produce a port that no connection accepts.
std::uint16_t DefaultMailPort(std::uint8_t ConnType)
{
  switch (ConnType) {
  case mcRegular: return 25;
  case mcStartTls: return 587;
  case mcTls: return 465;
  default: return 0;
  }
}

// A list that throws or names nobody reports the whole text trimmed, which is an empty string for
// blank input, not nullopt.
std::optional<std::string> FirstBadMailAddress(const std::string& Text)
{
  std::vector<std::string> addresses;
  try {
    addresses = ParseAddressList(Text);
  } catch (const std::exception&) {
    return Trim(Text);
  }
  if (addresses.empty())
    return Trim(Text);
  for (const std::string& a : addresses) {
    const auto at = a.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == a.size() || a[at + 1] == '.' || a.back() == '.')
      return a;
  }
  return std::nullopt;
}

// The first pass splits at ',' or ';' outside quotes and angle brackets, and drops the separator
// itself.
std::vector<std::string> ParseAddressList(const std::string& Text)
{
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  bool angle = false;
  for (char c : Text) {
    if (c == '"' && !angle)
      quoted = !quoted;
    else if (c == '<' && !quoted)
      angle = true;
    else if (c == '>' && !quoted)
      angle = false;
    if ((c == ',' || c == ';') && !quoted && !angle) {
      items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item is always pushed, so an empty text yields one empty item, which the second pass
  // then skips.
  items.push_back(current);

  std::vector<std::string> result;
  for (const auto& item : items) {
    // Line breaks or other control characters anywhere in an item would reach the headers.
    if (std::any_of(item.begin(), item.end(), [](char c) {
          auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t') || u == 0x7f;
        }))
      throw std::runtime_error("Invalid e-mail address: " + Trim(item));
    std::string address;
    // The address sits in the last <...> outside quotes; otherwise the item is the address.
    std::size_t open = std::string::npos, close = std::string::npos;
    bool q = false;
    // open follows every '<' outside quotes and close every later '>', so "Name <a@b>" yields
    // "a@b".
    for (std::size_t i = 0; i < item.size(); ++i) {
      if (item[i] == '"')
        q = !q;
      else if (!q && item[i] == '<')
        open = i;
      else if (!q && item[i] == '>' && open != std::string::npos)
        close = i;
    }
    // Without a closed pair the whole item is taken; "Name <a@b" then fails IsValidAddress on its
    // blank and '<'.
    if (open != std::string::npos && close != std::string::npos && close > open)
      address = Trim(item.substr(open + 1, close - open - 1));
    else
      address = Trim(item);
    // Blank items are skipped, so "a@b;;" or a trailing ';' is accepted. "<>" is not skipped: its
    // item is non-blank, so it throws.
    if (address.empty() && Trim(item).empty())
      continue;
    if (!IsValidAddress(address))
      throw std::runtime_error("Invalid e-mail address: " + Trim(item));
    result.push_back(address);
  }
  return result;
}

std::string EncodeMailSubject(const std::string& Subject)
{
  // A text kept as it is must also not contain "=?", because a reader would take that as the start
  // of an encoded word.
  bool plain = Subject.size() <= 900 && std::all_of(Subject.begin(), Subject.end(), [](char c) {
                 auto u = static_cast<unsigned char>(c);
                 return u >= 0x20 && u < 0x7f;
               });
  if (plain && Subject.find("=?") == std::string::npos)
    return Subject;

  // Encoded words hold at most 75 characters: "=?UTF-8?B?" + 60 base64 characters + "?=" carries
  // 45 bytes; a UTF-8 sequence is never split across two words.
  constexpr std::size_t MaxChunk = 45;
  std::string out;
  std::size_t i = 0;
  while (i < Subject.size()) {
    std::size_t end = std::min(i + MaxChunk, Subject.size());
    // The end is moved back over UTF-8 continuation bytes (10xxxxxx) so each chunk ends on a
    // character boundary. The end > i + 1 check keeps at least one byte per chunk, so the loop
    // always advances.
    while (end > i + 1 && end < Subject.size() && (static_cast<unsigned char>(Subject[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty())
      out += "\r\n ";
    // A 50-byte ASCII subject that fails the plain test becomes two words, carrying 45 bytes and 5
    // bytes.
    out += "=?UTF-8?B?" + Base64(Subject.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string BuildMailMessage(const TMailLines& Lines, const std::string& Subject,
                             const std::vector<std::string>& Recipients, const std::string& Sender)
{
  std::string body;
  // The lines are joined by CR LF with no trailing line end, and the body is then base64-encoded
  // whole, so any byte is safe and no body line gets too long.
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i)
      body += "\r\n";
    body += Lines[i].Text;
  }
  std::string encoded = Base64(body);

  std::string to;
  for (const auto& r : Recipients) {
    if (!to.empty())
      to += ",\r\n ";
    to += r;
  }

  std::string msg;
  // The reserve covers the body, a CR LF for each 76-character line, and 512 bytes of slack for
  // the headers.
  msg.reserve(encoded.size() + encoded.size() / 76 * 2 + 512);
  msg += "Date: " + MailDate() + "\r\n";
  // The display name is fixed; only the address part comes from the caller.
  msg += "From: Corvane <" + Sender + ">\r\n";
  msg += "To: " + to + "\r\n";
  msg += "Subject: " + EncodeMailSubject(Subject) + "\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n";
  msg += "Content-Transfer-Encoding: base64\r\n";
  msg += "\r\n";
  // append clamps at the end, so 200 encoded characters give lines of 76, 76 and 48.
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    msg.append(encoded, i, 76);
    msg += "\r\n";
  }
  return msg;
}

bool SendMail(const TMailLines& Lines, const std::string& Subject, const std::string& Recipients,
              const std::string& Server, const std::string& Sender, const std::string& UserName,
              const std::string& Password, std::uint8_t ConnType, std::string& ErrorText)
{
  ErrorText.clear();
  try {
    // Any of these empty aborts before parsing, with one generic message.
    if (Server.empty() || Recipients.empty() || Subject.empty())
      throw std::runtime_error("Operation aborted");

    const std::optional<TMailServer> server = ReadMailServer(Server);
    if (!server)
      throw std::runtime_error("Invalid mail server: " + Server);
    const std::string& host = server->Host;
    const std::uint16_t port = server->PortFor(ConnType);

    std::vector<std::string> rcpts = ParseAddressList(Recipients);
    if (rcpts.empty())
      throw std::runtime_error("No recipients");
    std::string from;
    if (!Sender.empty()) {
      // Only the first address of the Sender text is used; any others are ignored.
      auto senders = ParseAddressList(Sender);
      if (senders.empty())
        throw std::runtime_error("Invalid e-mail address: " + Sender);
      from = senders.front();
    } else {
      from = rcpts.front();
    }

    // The message is built before any connection, so a bad address fails without network traffic.
    const std::string message = BuildMailMessage(Lines, Subject, rcpts, from);

    TCurlEasy curl;
    std::unique_ptr<CURLU, TCurlDeleter> url(curl_url());
    if (!url)
      throw std::runtime_error("Out of memory");
    // Only implicit TLS uses the smtps scheme; STARTTLS uses plain smtp and the CURLOPT_USE_SSL
    // option further down.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, ConnType == mcTls ? "smtps" : "smtp", 0) != CURLUE_OK)
      throw std::runtime_error("Invalid mail server: " + Server);
    // The host goes in as a host part only, so the server text cannot turn into another URL.
    if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0); uc != CURLUE_OK)
      throw std::runtime_error(std::string(curl_url_strerror(uc)) + ": " + host);
    if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0); uc != CURLUE_OK)
      throw std::runtime_error(std::string(curl_url_strerror(uc)) + ": " + std::to_string(port));

    std::unique_ptr<curl_slist, TCurlDeleter> rcptList;
    for (const auto& r : rcpts) {
      curl_slist* next = curl_slist_append(rcptList.get(), ("<" + r + ">").c_str());
      if (!next)
        throw std::runtime_error("Out of memory");
      // curl_slist_append returns the list head, which is the same pointer after the first append;
      // releasing before reset keeps the unique_ptr from freeing the list it still holds.
      rcptList.release();
      rcptList.reset(next);
    }

    // The read state points at message, a local that lives until this function returns, well past
    // Perform.
    TReadState read{&message};
    TSmtpReplies replies;
    CURL* c = curl.Get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    // Restricting the protocols keeps the transfer to SMTP whatever the URL holds.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReplyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSec);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, TotalTimeoutSec);
    // CURLUSESSL_ALL makes STARTTLS mandatory, so a server without it fails the send instead of
    // getting the mail unencrypted; implicit TLS needs none, since the scheme already has it.
    curl_easy_setopt(c, CURLOPT_USE_SSL, ConnType == mcStartTls ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string caFile = MailCAFile();
    // With a bundle set, CAPATH is cleared so that only that bundle is trusted.
    if (!caFile.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (!UserName.empty() && !Password.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, UserName.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, Password.c_str());
    }
    std::string mailFrom = "<" + from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcptList.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &read);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    CURLcode rc = curl.Perform();
    if (rc != CURLE_OK) {
      // A server that refused says why better than libcurl's summary ("Weird server reply").
      ErrorText = !replies.Refusal().empty() ? replies.Refusal() : curl.ErrorText(rc);
      // The check sees the refusal text when there is one, so the hint appears only when libcurl's
      // own handshake message was kept.
      if (ConnType == mcTls && IsPlainAnswerToTls(rc, ErrorText))
        ErrorText = "The server did not answer with TLS on port " + std::to_string(port) +
                    ": for this port choose the connection type \"Secure to regular port (STARTTLS)\" or "
                    "\"Regular\"\n" + ErrorText;
      return false;
    }
    return true;
  } catch (...) {
    // Parse and URL errors thrown above all end here as false with their message.
    ErrorText = ExceptionMessage(std::current_exception());
  }
  return false;
}

// ---- TSendMailAsync ----

TSendMailAsync::TSendMailAsync(const TMailLines& ALines, std::string ASubject, std::string ARecipients,
                               std::string AServer, std::string ASender, std::string AUserName,
                               std::string APassword, std::uint8_t AConnType, TSendMailDoneEvent AOnDone)
    : TThread(StackSize), Lines(ALines), Subject(std::move(ASubject)), Recipients(std::move(ARecipients)),
      Server(std::move(AServer)), Sender(std::move(ASender)), UserName(std::move(AUserName)),
      Password(std::move(APassword)), ConnType(AConnType), OnDone(std::move(AOnDone))
{
}

TSendMailAsync::~TSendMailAsync()
{
  TerminateAndWait();
}

void TSendMailAsync::Execute()
{
  ErrorText.clear();
  try {
    // The results are stored in fields because NotifyDone reads them later, on the GUI thread.
    Success = SendMail(Lines, Subject, Recipients, Server, Sender, UserName, Password, ConnType, ErrorText);
  } catch (...) {
    Success = false;
    ErrorText = ExceptionMessage(std::current_exception());
  }
  // The completion runs on the GUI thread while this thread waits for it.
  Synchronize([this] { NotifyDone(); });
}

void TSendMailAsync::NotifyDone()
{
  // The callback receives this object's own copy of the lines, which are valid only during the
  // call.
  if (OnDone)
    OnDone(Success, ErrorText, Lines);
}

void SendMailAsync(const TMailLines& Lines, const std::string& Subject, const std::string& Recipients,
                   const std::string& Server, const std::string& Sender, const std::string& UserName,
                   const std::string& Password, std::uint8_t ConnType, TSendMailDoneEvent OnDone)
{
  // Every argument is copied into the thread, so the caller's strings may go as soon as this
  // returns.
  auto thread = std::make_unique<TSendMailAsync>(Lines, Subject, Recipients, Server, Sender, UserName,
                                                 Password, ConnType, OnDone);
  // Set before Start, so a thread that ends quickly still frees itself.
  thread->FreeOnTerminate = true;
  if (!thread->Start()) {
    // A thread the system refuses is a mail that fails like any other: its caller hears of it, as
    // always, on the GUI thread after this returns. The thread object stays ours and goes here.
    if (auto* App = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          App, [OnDone = std::move(OnDone), Lines] {
            if (OnDone)
              OnDone(false, "The system refused a thread to send the mail", Lines);
          },
          Qt::QueuedConnection);
    return;
  }
  // From here the thread owns itself and is deleted on the GUI thread once it has finished.
  thread.release();
}
