// Names and replies that peers and servers word as they like: the resolver's escapes, control
// characters, SMTP reply lines. A cleaned name holds no control character and a reply text stays
// within its bound and free of control characters.
#include "Core.Email.h"
#include "NetUtil.NameReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Clean = CleanNetworkName(DecodeResolverEscapes(Text));
  for (const char C : Clean)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
      __builtin_trap();
  if (Clean.size() > Size)
    __builtin_trap();

  TSmtpReplies Replies;
  std::string_view Rest = Text;
  for (std::size_t Nl; (Nl = Rest.find('\n')) != std::string_view::npos; Rest.remove_prefix(Nl + 1))
    Replies.AddLine(Rest.substr(0, Nl + 1));
  Replies.AddLine(Rest);
  for (const std::string* Reply : {&Replies.Last(), &Replies.Refusal()}) {
    if (Reply->size() > TSmtpReplies::MaxText)
      __builtin_trap();
    for (const char C : *Reply)
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
        __builtin_trap();
  }
  return 0;
}
