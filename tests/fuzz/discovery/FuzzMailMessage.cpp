// Arbitrary recipients, sender, subject and body (split at the first three zero bytes): whatever
// the settings hold, the message keeps exactly its own header lines and a base64 body, so no text
// can add a header or a recipient.
#include "Core.Email.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  std::string_view input(reinterpret_cast<const char*>(Data), Size);
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    auto zero = input.find('\0');
    parts[i] = input.substr(0, zero);
    input = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  }
  parts[3] = input;

  std::vector<std::string> rcpts, senders;
  try {
    rcpts = ParseAddressList(std::string(parts[0]));
    senders = ParseAddressList(std::string(parts[1]));
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (rcpts.empty())
    return 0;
  TMailLines lines;
  std::string_view body = parts[3];
  for (std::size_t nl; (nl = body.find('\n')) != std::string_view::npos; body.remove_prefix(nl + 1))
    lines.push_back({std::string(body.substr(0, nl)), 0});
  lines.push_back({std::string(body), 0});

  const std::string msg =
      BuildMailMessage(lines, std::string(parts[2]), rcpts, senders.empty() ? rcpts[0] : senders[0]);

  static const std::string_view Headers[] = {"Date: ", "From: ", "To: ", "Subject: ", "MIME-Version: ",
                                             "Content-Type: ", "Content-Transfer-Encoding: "};
  std::size_t pos = 0;
  std::size_t header = 0;
  bool inBody = false;
  while (pos < msg.size()) {
    auto crlf = msg.find("\r\n", pos);
    if (crlf == std::string::npos)
      __builtin_trap(); // every line ends in CR LF
    std::string_view line(msg.data() + pos, crlf - pos);
    if (line.find_first_of("\r\n") != std::string_view::npos)
      __builtin_trap(); // no bare CR or LF
    if (inBody) {
      if (line.size() > 76 || line.find_first_not_of(
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                                  std::string_view::npos)
        __builtin_trap();
    } else if (line.empty()) {
      if (header != std::size(Headers))
        __builtin_trap();
      inBody = true;
    } else if (line.front() == ' ') {
      if (header == 0)
        __builtin_trap();
    } else {
      if (header >= std::size(Headers) || line.substr(0, Headers[header].size()) != Headers[header])
        __builtin_trap(); // only our own headers, in our order
      ++header;
    }
    pos = crlf + 2;
  }
  if (!inBody)
    __builtin_trap();
  return 0;
}
