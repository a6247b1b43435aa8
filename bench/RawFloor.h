#pragma once

// Minimal blocking clients over plain POSIX sockets: the floor that shows
// what a send, a check or a round trip costs with nothing around it.

#include <string>

namespace RawFloor {

// Sends one message through an SMTP server on 127.0.0.1:port. True on 250.
bool smtpSend(int port, const std::string &from, const std::string &to, const std::string &data);

// USER, PASS, STAT, QUIT against a POP3 server on 127.0.0.1:port. Returns the
// message count, or -1.
long pop3Stat(int port, const std::string &user, const std::string &password);

} // namespace RawFloor
