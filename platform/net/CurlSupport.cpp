/*
 * Owns a libcurl transfer handle for one scope and ties it to a caller's cancel check.
 * Constructing CurlEasy runs the global set-up, creates the handle and gives it the object's own
 * error buffer. curl is null when no handle could be made, so callers test it first.
 */
#include "platform/net/CurlSupport.h"

#include <mutex>

namespace kiri::net::internal {
namespace {

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* poll = static_cast<const std::function<bool()>*>(user);
  // An empty function never cancels; calling it untested would throw std::bad_function_call.
  return (*poll && (*poll)()) ? 1 : 0;
}

}  // namespace

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() {
  CurlGlobalInit();
  curl = curl_easy_init();
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // No signals: the program has threads, and name lookups must not use alarms.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  }
}

CurlEasy::~CurlEasy() {
  if (curl) curl_easy_cleanup(curl);
}

std::string CurlEasy::ErrorText(CURLcode rc) const { return error[0] ? error : curl_easy_strerror(rc); }

void SetPoll(CurlEasy& easy, const std::function<bool()>& poll) {
  curl_easy_setopt(easy.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy.curl, CURLOPT_XFERINFODATA, &poll);
}

}  // namespace kiri::net::internal
