/*
 * Turns the text of an EHLO reply into flags and lists that the dialogue consults before choosing
 * its next command, and builds the AUTH lines that follow from them. The functions share no state.
 * smtpNextMove reads the offer, smtpLoginMove picks PLAIN ahead of LOGIN from it, and
 * authLoginAnswer then serves twice, for the user and afterwards the password.
 */
#include "SmtpExtensions.h"

EhloOffer readEhloReply(const QByteArray &reply)
{
    EhloOffer offer;
    if (!reply.startsWith("250"))
        return offer;
    const QList<QByteArray> lines = reply.split('\n');
    // The first line names the server; keywords follow.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // The length test comes first because line[3] is read after it; a bare "250" is skipped.
        if (line.size() < 5 || !line.startsWith("250") || (line[3] != '-' && line[3] != ' '))
            continue;
        const QList<QByteArray> words = line.mid(4).simplified().toUpper().split(' ');
        if (words.isEmpty() || words.first().isEmpty())
            continue;
        QByteArray keyword = words.first();
        QList<QByteArray> parameters = words.mid(1);
        // Some servers still write "AUTH=PLAIN LOGIN" (before RFC 4954).
        if (keyword.startsWith("AUTH=")) {
            parameters.prepend(keyword.mid(5));
            keyword = "AUTH";
        }
        offer.keywords << QString::fromLatin1(keyword);
        if (keyword == "STARTTLS") {
            offer.startTls = true;
        } else if (keyword == "PIPELINING") {
            offer.pipelining = true;
        } else if (keyword == "SIZE") {
            // A number the server cannot mean (words, a sign) declares nothing.
            bool ok = false;
            const qint64 size = parameters.value(0).toLongLong(&ok);
            // For "SIZE" alone value(0) is empty and ok stays false, so front() is never called on
            // an empty array.
            if (ok && size > 0 && parameters.value(0).front() != '+')
                offer.maxSize = size;
        } else if (keyword == "AUTH") {
            // Or-ing keeps what an earlier AUTH line offered when a server sends both spellings.
            offer.authPlain = offer.authPlain || parameters.contains("PLAIN");
            offer.authLogin = offer.authLogin || parameters.contains("LOGIN");
            for (const QByteArray &mechanism : std::as_const(parameters)) {
                if (!mechanism.isEmpty() && !offer.authMechanisms.contains(QString::fromLatin1(mechanism)))
                    offer.authMechanisms << QString::fromLatin1(mechanism);
            }
        }
    }
    return offer;
}

QByteArray authPlainCommand(const QString &user, const QString &password)
{
    // RFC 4616 2: authorization identity (empty), NUL, user, NUL, password.
    const QByteArray message = '\0' + user.toUtf8() + '\0' + password.toUtf8();
    // User "a" and password "b" give "AUTH PLAIN AGEAYg==".
    return "AUTH PLAIN " + message.toBase64() + "\r\n";
}

QByteArray authLoginAnswer(const QString &text)
{
    return text.toUtf8().toBase64() + "\r\n";
}

QString maskedSmtpCommand(const QByteArray &line, bool isLoginAnswer)
{
    // A bare base64 answer has no verb to recognise, so the caller must flag it.
    if (isLoginAnswer)
        return QStringLiteral("********");
    QByteArray shown = line;
    while (shown.endsWith('\n') || shown.endsWith('\r'))
        shown.chop(1);
    const QByteArray upper = shown.toUpper();
    if (upper.startsWith("AUTH ")) {
        const QList<QByteArray> words = shown.split(' ');
        // "AUTH LOGIN" has two words and no credentials, so it is shown whole.
        if (words.size() >= 3)
            return QString::fromLatin1(words[0] + ' ' + words[1]) + QStringLiteral(" ********");
    }
    return QString::fromUtf8(shown);
}
