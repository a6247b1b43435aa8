#pragma once

// What a server's EHLO reply offers (RFC 5321 4.1.1.1, 2.2.2), and the
// login lines of SMTP AUTH (RFC 4954) with the PLAIN (RFC 4616) and LOGIN
// mechanisms. Pure: no socket.
//
//   250-mail.example.org greets you      first line: the server's name
//   250-STARTTLS                         then one keyword (and its
//   250-AUTH PLAIN LOGIN                 parameters) a line, any case
//   250 8BITMIME

#include <QByteArray>
#include <QString>
#include <QStringList>

struct EhloOffer
{
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
    // PIPELINING (RFC 2920): commands may go out in groups.
    bool pipelining = false;
    QStringList keywords; // upper-cased, in the order offered
    QStringList authMechanisms; // every AUTH mechanism offered, upper-cased
    // SIZE (RFC 1870 4): the largest message the server takes, in octets;
    // 0 when it declares none (no SIZE, "SIZE" alone or "SIZE 0").
    qint64 maxSize = 0;
    bool offersAuth() const { return authPlain || authLogin; }
};

// Reads a complete EHLO reply (all its lines, line ends included). A reply
// whose code is not 250 offers nothing.
EhloOffer readEhloReply(const QByteArray &reply);

// "AUTH PLAIN <base64 of NUL user NUL password>" CR LF.
QByteArray authPlainCommand(const QString &user, const QString &password);
// The two answers of AUTH LOGIN, each base64 CR LF.
QByteArray authLoginAnswer(const QString &text);

// A command line as a status log may show it: the credentials of an AUTH
// command (and the bare base64 answers of AUTH LOGIN) masked.
QString maskedSmtpCommand(const QByteArray &line, bool isLoginAnswer = false);
