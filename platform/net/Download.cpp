/*
 * Fetches a URL through libcurl into a newly created file beside the target, then swaps that file
 * into place. UrlDownload creates the part file first, WriteBody appends each block to it through
 * the Sink, and after the transfer the file is flushed, closed and put over the target, in that
 * order. Any failure after its creation still closes the part file and then deletes it.
 */
#include "platform/net/Download.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/net/CurlSupport.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

// The body as it arrives, into a new file beside the target.
struct Sink {
  os::Handle handle = os::kInvalidHandle;
  int error = 0;  // errno of a failed write
};

// Any count other than n makes libcurl fail the transfer, so a short write is continued here until
// the whole block is stored.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  std::size_t done = 0;
  while (done < n) {
    // At most 1 MiB a call keeps the size within the 32-bit count that Write takes.
    const std::size_t chunk = std::min<std::size_t>(n - done, std::size_t{1} << 20);
    const std::int32_t written = os::Fs().Write(sink->handle, data + done, static_cast<std::int32_t>(chunk));
    // Zero bytes written also counts as a failure, recorded as EIO; otherwise the loop could go on
    // forever.
    if (written <= 0) {
      sink->error = written < 0 ? os::LastError() : EIO;
      return 0;  // libcurl ends the transfer with a write error
    }
    done += static_cast<std::size_t>(written);
  }
  return n;
}

// A fresh file beside the target, claimed exclusively; "" with LastError on failure.
std::string CreatePartFile(std::string_view file, os::Handle& handle) {
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    // Without system randomness the attempt number fills the name, so each try still differs:
    // attempt 2 gives 020202020202.
    if (::getentropy(bytes, sizeof bytes) != 0) std::memset(bytes, attempt, sizeof bytes);
    std::string part(file);
    part += '.';
    for (unsigned char b : bytes) {
      part += kDigits[b >> 4];
      part += kDigits[b & 15];
    }
    part += ".part";
    handle = os::Fs().CreateNew(part, os::FileMode::Normal);
    if (handle != os::kInvalidHandle) return part;
    // Only a name already taken is worth another try.
    if (os::LastError() != EEXIST) return {};
  }
  return {};
}

std::string SystemMessage(int error) { return Utf8ToCp932(std::generic_category().message(error)); }

}  // namespace

DownloadResult UrlDownload(std::string_view url, std::string_view file, const DownloadOptions& options) {
  DownloadResult result;
  internal::CurlEasy easy;
  CURL* curl = easy.curl;
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }
  Sink sink;
  const std::string part = CreatePartFile(file, sink.handle);
  if (part.empty()) {
    result.error = SystemMessage(os::LastError());
    return result;
  }
  const std::string address = Cp932ToUtf8(url);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallSeconds));
  internal::SetPoll(easy, options.poll);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);

  os::FileSystem& fs = os::Fs();
  // FAILONERROR covers statuses from 400 up; a 304, for example, arrives with CURLE_OK and is
  // turned down here as "HTTP 304".
  bool ok = rc == CURLE_OK && result.status >= 200 && result.status < 300;
  if (!ok) {
    result.error = sink.error         ? SystemMessage(sink.error)
                   : rc != CURLE_OK   ? Utf8ToCp932(easy.ErrorText(rc))
                                      : "HTTP " + std::to_string(result.status);
  }
  if (ok && !fs.Flush(sink.handle)) ok = false;
  if (!fs.Close(sink.handle)) ok = false;
  if (ok && !fs.Replace(part, file)) ok = false;
  if (!ok) {
    // Empty here means that the transfer went well but the flush, close or replace failed.
    if (result.error.empty()) result.error = SystemMessage(os::LastError());
    fs.Delete(part);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace kiri::net
