#pragma once
// Pieces shared by the files of this layer that use libcurl; not for its callers.

#include <curl/curl.h>

#include <functional>
#include <string>

namespace kiri::net::internal {

// libcurl's global set-up, done once for the process before the first transfer.
void CurlGlobalInit();

// A transfer handle freed at the end of its scope.
struct CurlEasy {
  CurlEasy();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CURL* curl;
  char error[CURL_ERROR_SIZE] = {};
  // The reason of a failed transfer: libcurl's detailed text, else its code's text.
  std::string ErrorText(CURLcode rc) const;
};

// Calls poll from the transfer's progress callback; a true result aborts the
// transfer (CURLE_ABORTED_BY_CALLBACK). poll must outlive the transfer.
void SetPoll(CurlEasy& easy, const std::function<bool()>& poll);

}  // namespace kiri::net::internal
