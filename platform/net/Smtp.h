#pragma once
// Sending a mail message (Mail.h) over SMTP with libcurl.

#include <functional>
#include <string>

#include "platform/net/Mail.h"

namespace kiri::net {

struct SmtpSettings {
  std::string host;
  int port = 587;        // 465: SMTP over TLS from the start; others: plain, with STARTTLS
  std::string user;      // the mail account; logs in only with a password
  std::string password;  // "" none; with one the connection must be encrypted
  int connectTimeoutSeconds = 30;
};

enum class SmtpResult { Sent, Failed, Cancelled };

// Builds the message's MIME form and sends it from its sender to its recipient.
// error gets the reason of a failure (code page 932; the texts of libcurl and the
// server). poll is called while the transfer waits (a window pumps its messages
// there) and returns true to cancel. A server silent for a minute fails the send.
SmtpResult SmtpSend(const SmtpSettings& settings, const MailMessage& message, std::string& error,
                    const std::function<bool()>& poll = {});

}  // namespace kiri::net
