/*
 * Wraps one libcurl easy handle, whose constructor first runs the once-only global initialisation.
 * The caller sets request options on Get(), may call CollectBody and SetCancel, and then calls
 * Perform. Before each transfer, Perform installs the error buffer, the writer and the progress
 * callback, each pointing at this object. Write and Progress are static callbacks that reach the
 * object through libcurl's user pointer. Reset clears the handle's options and both settings, so
 * they must be given again before the next Perform.
 */
#include "Core.Curl.h"

#include <mutex>
#include <new>

void CurlGlobalInit()
{
  static std::once_flag Once;
  // call_once makes concurrent first callers wait until the single curl_global_init has finished.
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TCurlEasy::TCurlEasy() : FHandle(nullptr, curl_easy_cleanup)
{
  CurlGlobalInit();
  FHandle.reset(curl_easy_init());
  if (!FHandle)
    throw std::bad_alloc();
}

void TCurlEasy::Reset()
{
  curl_easy_reset(FHandle.get());
  // FMaxBody and the last body stay as they are; Perform clears the body, and CollectBody must be
  // called again for the body to be collected.
  FCollect = false;
  FCancelled = nullptr;
}

void TCurlEasy::CollectBody(std::size_t MaxBody)
{
  FCollect = true;
  FMaxBody = MaxBody;
}

void TCurlEasy::SetCancel(std::function<bool()> Cancelled)
{
  FCancelled = std::move(Cancelled);
}

CURLcode TCurlEasy::Perform()
{
  CURL* C = FHandle.get();
  // Cleared before every transfer, so ErrorText never reports the detail of an earlier one.
  FError[0] = '\0';
  FBody.clear();
  FFull = false;
  curl_easy_setopt(C, CURLOPT_ERRORBUFFER, FError);
  // Signals would reach threads that never expect them; every wait is bounded by options instead.
  curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
  // Without collection no writer is installed here, so libcurl's default writer handles the body.
  if (FCollect) {
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &TCurlEasy::Write);
    curl_easy_setopt(C, CURLOPT_WRITEDATA, this);
  }
  if (FCancelled) {
    curl_easy_setopt(C, CURLOPT_XFERINFOFUNCTION, &TCurlEasy::Progress);
    curl_easy_setopt(C, CURLOPT_XFERINFODATA, this);
    // Progress callbacks run only when NOPROGRESS is off.
    curl_easy_setopt(C, CURLOPT_NOPROGRESS, 0L);
  }
  return curl_easy_perform(C);
}

long TCurlEasy::ResponseCode() const
{
  long Code = 0;
  if (curl_easy_getinfo(FHandle.get(), CURLINFO_RESPONSE_CODE, &Code) != CURLE_OK)
    return 0;
  return Code;
}

std::string TCurlEasy::ErrorText(CURLcode Code) const
{
  if (FError[0])
    return std::string(FError);
  return curl_easy_strerror(Code);
}

std::size_t TCurlEasy::Write(char* Data, std::size_t Size, std::size_t Count, void* User)
{
  auto* Self = static_cast<TCurlEasy*>(User);
  const std::size_t N = Size * Count;
  // Room is what the cap still allows. For example, with MaxBody 10, 8 bytes held and a 5-byte
  // chunk, Room is 2, so 2 bytes are kept and 0 is returned. libcurl treats a return smaller than
  // the chunk as a write error.
  const std::size_t Room = Self->FMaxBody - Self->FBody.size();
  if (N > Room) {
    Self->FBody.append(Data, Room);
    Self->FFull = true;
    return 0; // ends the transfer
  }
  // A chunk that exactly fills Room is kept whole without setting FFull. Only a later non-empty
  // chunk ends the transfer.
  Self->FBody.append(Data, N);
  return N;
}

int TCurlEasy::Progress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  auto* Self = static_cast<TCurlEasy*>(User);
  try {
    // A non-zero return makes libcurl abort the transfer.
    return Self->FCancelled() ? 1 : 0;
  } catch (...) {
    return 1; // a check that fails stops the transfer rather than leave it unbounded
  }
}
