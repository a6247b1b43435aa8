/*
 * Settles the transport for a mail connection and names the choices.
 */
#include "MailSecurity.h"

Transport resolveTransport(SecurityChoice choice, quint16 port, bool schemeSaysTls)
{
    switch (choice) {
    case SecurityChoice::None:
        return Transport::Plain;
    case SecurityChoice::StartTls:
        return Transport::StartTls;
    case SecurityChoice::Tls:
        return Transport::ImplicitTls;
    case SecurityChoice::Automatic:
        break;
    }
    if (schemeSaysTls || port == 465 || port == 995)
        return Transport::ImplicitTls;
    if (port == 587)
        return Transport::StartTls;
    return Transport::Plain;
}

QString securityChoiceName(SecurityChoice choice)
{
    switch (choice) {
    case SecurityChoice::Automatic: return QStringLiteral("Automatic");
    case SecurityChoice::None: return QStringLiteral("None");
    case SecurityChoice::StartTls: return QStringLiteral("STARTTLS");
    case SecurityChoice::Tls: return QStringLiteral("SSL/TLS");
    }
    return {};
}
