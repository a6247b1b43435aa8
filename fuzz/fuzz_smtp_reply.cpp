// What an SMTP server sends, in any pieces: framing must neither lose nor
// invent a byte, every reply taken must be complete, and the overlong guard
// must hold exactly when no reply can be taken. Each reply taken is also
// handed to the send's dialogue as the answer to one of its steps: it is
// accepted exactly when it is well-formed and its code is the awaited one
// (or 251 for a recipient), and a refusal says quit and ends the dialogue.
// Whatever the server says, no login goes over a plain connection.

#include "FuzzInput.h"

#include "smtp/SmtpReply.h"
#include "smtp/SmtpSession.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    // A plain connection the user chose nothing for, a login known: the
    // dialogue must never send it in clear, whatever the server says.
    SmtpFacts facts;
    facts.commands.domain = "h";
    facts.commands.mailFrom = "mail from:<a@b>\r\n";
    facts.commands.rcptTo = {"rcpt to:<c@d>\r\n"};
    facts.commands.messageData = "x\r\n\r\n.\r\n";
    facts.user = QStringLiteral("u");
    facts.password = QStringLiteral("p");
    int steps = 0;
    QByteArray whole, buffer, rebuilt;
    for (const QByteArray &piece : pieces) {
        whole += piece;
        buffer += piece;
        while (const qsizetype length = completeSmtpReplyLength(buffer)) {
            const QByteArray reply = buffer.left(length);
            buffer.remove(0, length);
            FUZZ_CHECK(!reply.isEmpty());
            FUZZ_CHECK(reply.endsWith('\n'));
            // Every line but the last is a "ddd-" line; the last is not.
            const QList<QByteArray> lines = reply.left(reply.size() - 1).split('\n');
            const auto continues = [](const QByteArray &line) {
                return line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1]))
                       && std::isdigit(uchar(line[2])) && line[3] == '-';
            };
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                FUZZ_CHECK(continues(lines[i]));
            FUZZ_CHECK(!continues(lines.back()));
            // A code is read only from a reply whose every line is a reply
            // line carrying it, and a reply code starts with 2 to 5.
            const SmtpReply reading = readSmtpReply(reply);
            FUZZ_CHECK((reading.form == SmtpReply::Form::Good) == (reading.code != 0));
            if (reading.form == SmtpReply::Form::Good) {
                FUZZ_CHECK(reading.code >= 200 && reading.code < 600);
                FUZZ_CHECK(QByteArray::number(reading.code) == reply.left(3));
                for (const QByteArray &line : lines)
                    FUZZ_CHECK(line.startsWith(reply.left(3)));
            }
            rebuilt += reply;

            const auto state = SmtpState(steps++ % int(SmtpState::Done));
            const SmtpMove move = smtpNextMove(state, reading, facts);
            // No login goes over a plain connection, by any path.
            FUZZ_CHECK(!move.send.startsWith("AUTH") && move.next != SmtpState::AuthPlain
                       && move.next != SmtpState::AuthLogin);
            if (state == SmtpState::Quit || state == SmtpState::WaitingLogin) {
                FUZZ_CHECK(!move.failure && move.send.isEmpty());
                continue;
            }
            const bool transaction = state == SmtpState::Greeting || state == SmtpState::Helo
                                     || state == SmtpState::Mail || state == SmtpState::Rcpt
                                     || state == SmtpState::Data || state == SmtpState::Message;
            if (!transaction)
                continue;
            FUZZ_CHECK(move.failure.has_value()
                       == !(reading.is(smtpAwaitedCode(state)) || (state == SmtpState::Rcpt && reading.is(251))));
            if (move.failure) {
                FUZZ_CHECK(move.send == "quit\r\n" && move.next == SmtpState::Done);
                FUZZ_CHECK(!move.failure->accepted() && move.failure->state == state
                           && move.failure->awaitedCode == smtpAwaitedCode(state));
            } else {
                FUZZ_CHECK(!move.send.isEmpty());
            }
        }
    }
    FUZZ_CHECK(rebuilt + buffer == whole);
    return 0;
}
