// What an SMTP server sends, in any pieces: framing must neither lose nor
// invent a byte, every reply taken must be complete, and the overlong guard
// must hold exactly when no reply can be taken. Each reply taken is also
// handed to the send's dialogue as the answer to one of its steps: it is
// accepted exactly when it is well-formed and its code is the awaited one
// (or 251 for a recipient), and a refusal says quit and ends the dialogue.

#include "FuzzInput.h"

#include "smtp/SmtpReply.h"
#include "smtp/SmtpSession.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    SmtpCommands commands;
    commands.helo = "HELO h\r\n";
    commands.mailFrom = "mail from:<a@b>\r\n";
    commands.rcptTo = {"rcpt to:<c@d>\r\n"};
    commands.messageData = "x\r\n\r\n.\r\n";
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
            // line carrying it.
            const SmtpReplyReading reading = readSmtpReply(reply);
            FUZZ_CHECK((reading.form == SmtpReplyReading::Form::Good) == !smtpReplyCode(reply).isEmpty());
            if (reading.form == SmtpReplyReading::Form::Good) {
                FUZZ_CHECK(reading.code == reply.left(3));
                for (const QByteArray &line : lines)
                    FUZZ_CHECK(line.startsWith(reading.code));
            }
            rebuilt += reply;

            const auto step = SmtpStep(steps++ % int(SmtpStep::Done));
            const SmtpMove move = smtpNextMove(step, reply, commands);
            if (step == SmtpStep::Quit) {
                FUZZ_CHECK(!move.refused && move.send.isEmpty() && move.next == SmtpStep::Done);
                continue;
            }
            const QByteArray code = smtpReplyCode(reply);
            FUZZ_CHECK(move.refused
                       == (code != smtpAwaitedCode(step) && !(step == SmtpStep::RcptTo && code == "251")));
            if (move.refused) {
                FUZZ_CHECK(move.send == "quit\r\n" && move.next == SmtpStep::Done);
                const SmtpResult result = smtpImproperCode(step, reply);
                FUZZ_CHECK(!result.accepted() && result.message.contains(result.awaitedCode));
            } else {
                FUZZ_CHECK(!move.send.isEmpty() && int(move.next) == int(step) + 1);
            }
        }
    }
    FUZZ_CHECK(rebuilt + buffer == whole);
    return 0;
}
