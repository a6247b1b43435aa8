#pragma once

// The same dialogues as the raw client, on a bare QTcpSocket driven by
// Qt's event loop: what any client pays that waits in the event loop
// instead of blocking in recv(), with no window, no TLS class and no box.

#include <QByteArray>

namespace QtLoopFloor {

// One message through an SMTP server on 127.0.0.1:port. True on the 250
// after the data.
bool smtpSend(quint16 port, const QByteArray &from, const QByteArray &to, const QByteArray &data);

// USER, PASS, STAT, QUIT against a POP3 server on 127.0.0.1:port. The
// message count, or -1.
long pop3Stat(quint16 port, const QByteArray &user, const QByteArray &password);

} // namespace QtLoopFloor
