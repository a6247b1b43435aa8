/*
 * Names what an SMTP session was waiting for in a given state, as a phrase to be set into a longer
 * message. The choice of command names matters only for MAIL, RCPT, DATA and QUIT; the other
 * phrases are the same for both front ends.
 */
#include "SmtpStepWords.h"

QString smtpAwaitedText(SmtpState state, CommandNames names)
{
    switch (state) {
    case SmtpState::Greeting:
        return QStringLiteral("the greeting");
    // Both states wait for a reply to the same command, so the phrase does not tell which of the
    // two it was.
    case SmtpState::Ehlo:
    case SmtpState::EhloSecured:
        return QStringLiteral("the reply to EHLO");
    case SmtpState::Helo:
        return QStringLiteral("the reply to HELO");
    case SmtpState::StartTls:
        return QStringLiteral("the reply to STARTTLS");
    case SmtpState::Tls:
        return QStringLiteral("the TLS handshake");
    case SmtpState::WaitingLogin:
        return QStringLiteral("the login");
    case SmtpState::AuthPlain:
        return QStringLiteral("the reply to AUTH PLAIN");
    case SmtpState::AuthLogin:
        return QStringLiteral("the reply to AUTH LOGIN");
    case SmtpState::AuthLoginUser:
        return QStringLiteral("the reply to the user name");
    case SmtpState::AuthLoginPassword:
        return QStringLiteral("the reply to the password");
    case SmtpState::Mail:
        // AsSent gives "the reply to mail from" and Capitals "the reply to MAIL FROM". The
        // lower-case form is meant to mirror what the program sends, so it has to follow if the
        // command's spelling changes.
        return names == CommandNames::AsSent ? QStringLiteral("the reply to mail from")
                                              : QStringLiteral("the reply to MAIL FROM");
    case SmtpState::Rcpt:
        return names == CommandNames::AsSent ? QStringLiteral("the reply to rcpt to")
                                              : QStringLiteral("the reply to RCPT TO");
    case SmtpState::Data:
        return names == CommandNames::AsSent ? QStringLiteral("the reply to data")
                                              : QStringLiteral("the reply to DATA");
    case SmtpState::Message:
        return QStringLiteral("the reply to the message");
    case SmtpState::Quit:
        return names == CommandNames::AsSent ? QStringLiteral("the reply to quit")
                                              : QStringLiteral("the reply to QUIT");
    case SmtpState::Done:
        break;
    }
    // Done ends here with an empty text, so a caller that builds a sentence around the phrase has
    // to allow for it.
    return {};
}
