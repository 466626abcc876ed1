#pragma once
// Downloading a URL into a file with libcurl.

#include <functional>
#include <string>
#include <string_view>

namespace kiri::net {

struct DownloadOptions {
  int connectTimeoutSeconds = 30;
  int stallSeconds = 60;       // a server silent this long fails the download
  std::function<bool()> poll;  // called while the transfer waits; true cancels it
};

struct DownloadResult {
  bool ok = false;
  long status = 0;    // the HTTP status of the last response, 0 when none arrived
  std::string error;  // the reason of a failure (code page 932)
};

// Downloads the URL (http or https, following at most 10 redirects, which must stay
// on http or https) into the file at the system path. Only a whole body with a
// success status (2xx) is written: into a new file beside the target, then put in
// its place in one step. On any failure (no connection, an error status, a cut
// transfer, a file that cannot be written, a cancel) the target stays as it was.
DownloadResult UrlDownload(std::string_view url, std::string_view file, const DownloadOptions& options = {});

}  // namespace kiri::net
