#pragma once

// How a mail connection is secured, as the user chose it in Mail Security
// and as the port and scheme imply when the choice is "Automatic".

#include "net/Transport.h"

#include <QString>

enum class SecurityChoice { Automatic, None, StartTls, Tls };

// Automatic: smtps:// and pop3s://, and ports 465 and 995, are implicit TLS;
// port 587 is STARTTLS; anything else (25 and 110 among them) starts plain,
// where the POP3 check still takes STLS when the server offers it. Any
// other choice is taken as it is.
Transport resolveTransport(SecurityChoice choice, quint16 port, bool schemeSaysTls);

// The dialog's item texts: "Automatic", "None", "STARTTLS", "SSL/TLS".
QString securityChoiceName(SecurityChoice choice);

// What the user set in Mail Security, for the rest of the run.
struct MailSecurity
{
    SecurityChoice smtp = SecurityChoice::Automatic;
    SecurityChoice pop3 = SecurityChoice::Automatic;
    QString smtpUser;
    QString smtpPassword;
};
