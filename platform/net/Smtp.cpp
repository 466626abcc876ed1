/*
 * Sends one mail by handing its finished MIME text to libcurl as an upload. SmtpSend builds the
 * whole message in an Upload, sets the envelope, encryption and login, and blocks in
 * curl_easy_perform while ReadUpload feeds the bytes out and the poll function can cancel. The
 * upload, the recipient list and poll are used by address, so they must live until the transfer
 * ends.
 */
#include "platform/net/Smtp.h"

#include <algorithm>
#include <memory>

#include "platform/net/CurlSupport.h"
#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

struct Upload {
  std::string data;
  std::size_t pos = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  // Once everything is read, n is 0, which tells libcurl that the upload is complete.
  const std::size_t n = std::min(size * count, u->data.size() - u->pos);
  std::copy_n(u->data.data() + u->pos, n, buffer);
  u->pos += n;
  return n;
}

// An envelope address: one line between angle brackets.
std::string EnvelopeAddress(std::string_view address) {
  std::string out = "<";
  for (char c : address) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out + ">";
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

SmtpResult SmtpSend(const SmtpSettings& settings, const MailMessage& message, std::string& error,
                    const std::function<bool()>& poll) {
  error.clear();
  internal::CurlEasy easy;
  CURL* curl = easy.curl;
  if (!curl) {
    error = "curl_easy_init failed";
    return SmtpResult::Failed;
  }
  // The boundary takes the 24 hex digits of an id without its "<". Its "=_" cannot occur in base64
  // data, where "=" stands only at the end. The Message-ID comes from a separate call.
  Upload upload{BuildMimeMessage(message, "=_kiri_" + NewMessageId().substr(1, 24), MailDateNow(), NewMessageId()), 0};
  const std::string url =
      std::string(settings.port == 465 ? "smtps://" : "smtp://") + settings.host + ":" + std::to_string(settings.port);
  const std::string from = EnvelopeAddress(message.fromAddress);
  // libcurl keeps only the pointer to this list, so the owner must stay in scope past the
  // transfer.
  std::unique_ptr<curl_slist, SlistFree> recipients(curl_slist_append(nullptr, EnvelopeAddress(message.to).c_str()));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  // A password never travels in the clear; without one, encryption is used when offered.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, settings.password.empty() ? static_cast<long>(CURLUSESSL_TRY)
                                                                    : static_cast<long>(CURLUSESSL_ALL));
  // A user name without a password is ignored, and no login is attempted.
  if (!settings.password.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeoutSeconds));
  // Less than one byte a second for 60 seconds ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  internal::SetPoll(easy, poll);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) return SmtpResult::Sent;
  // A cancel is not an error: the text stays empty, as it does after success.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return SmtpResult::Cancelled;
  error = Utf8ToCp932(easy.ErrorText(rc));
  return SmtpResult::Failed;
}

}  // namespace kiri::net
