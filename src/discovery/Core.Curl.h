#pragma once
// libcurl in one place: the process-wide initialisation, an easy handle that keeps libcurl's own
// error text, a body collector with a cap, and a check that ends a transfer soon after its caller
// gives up. Used by the probe's page title, the mail sender, the update check and recognition.

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Initialises libcurl once for the process. It is never cleaned up: a thread of another client
// may still be using it when one client ends.
void CurlGlobalInit();

// One easy handle. The caller sets the request's options on Get(); Perform installs the error
// buffer, the body collector and the cancel check, which a reset of the handle would drop.
class TCurlEasy
{
public:
  // Throws std::bad_alloc when libcurl cannot make a handle.
  TCurlEasy();
  TCurlEasy(const TCurlEasy&) = delete;
  TCurlEasy& operator=(const TCurlEasy&) = delete;

  CURL* Get() const { return FHandle.get(); }

  // Clears the options of the last request (they may point at its strings) and keeps the
  // handle's pooled connections.
  void Reset();

  // Keep at most MaxBody bytes of the body; a larger body ends the transfer with
  // CURLE_WRITE_ERROR and BodyFull() true. Without this call libcurl's default writer is used.
  void CollectBody(std::size_t MaxBody);
  // Checked about once a second (and whenever data moves): true ends the transfer with
  // CURLE_ABORTED_BY_CALLBACK.
  void SetCancel(std::function<bool()> Cancelled);

  CURLcode Perform();

  const std::string& Body() const { return FBody; }
  std::string TakeBody() { return std::move(FBody); }
  bool BodyFull() const { return FFull; }
  // The HTTP status (or the last server reply code) of the last transfer; 0 when none came.
  long ResponseCode() const;
  // libcurl's own text for Code: the detail it wrote for the last transfer, else the code's name.
  std::string ErrorText(CURLcode Code) const;

private:
  static std::size_t Write(char* Data, std::size_t Size, std::size_t Count, void* User);
  static int Progress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::unique_ptr<CURL, void (*)(CURL*)> FHandle;
  char FError[CURL_ERROR_SIZE] = {};
  bool FCollect = false;
  std::size_t FMaxBody = 0;
  std::string FBody;
  bool FFull = false;
  std::function<bool()> FCancelled;
};
