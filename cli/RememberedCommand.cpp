/*
 * Fills the gaps of a parsed command from the window's saved settings and fetches a password from
 * the system keyring. applyRemembered does not replace a value the command line gave; once the
 * gaps are filled it makes the checks on server and user that parseMailCommandLine put off.
 * readKeyringPassword hands its answer to a callback, so the caller must not count on having it
 * when the call returns.
 */
#include "RememberedCommand.h"

bool applyRemembered(MailCommand &command, const RememberedSettings &store, QString *problem)
{
    if (!store.remembering()) {
        *problem = QStringLiteral("--remembered: nothing is remembered (tick File > Remember My Settings in the "
                                  "Tavrin window; settings file %1)")
                       .arg(store.filePath());
        return false;
    }
    // Empty defaults: a field not remembered stays for the command line.
    RememberedFields none;
    none.remoteAddress.clear();
    none.nickName.clear();
    const RememberedFields fields = store.load(none);
    const bool sending = command.kind == MailCommand::Send;
    if (command.server.isEmpty())
        command.server = sending ? fields.smtpServer : fields.pop3Server;
    if (!command.securityGiven)
        command.security = sending ? fields.smtpSecurity : fields.pop3Security;
    if (command.user.isEmpty())
        command.user = sending ? fields.smtpUser : fields.pop3User;
    // send has no separate port: its server text carries it.
    if (!sending && command.port.isEmpty())
        command.port = QString::number(fields.pop3Port);
    // A server of nothing but spaces counts as missing, whether it was typed or remembered.
    if (command.server.trimmed().isEmpty()) {
        *problem = sending ? QStringLiteral("--remembered: no SMTP server is remembered: give --server")
                           : QStringLiteral("--remembered: no POP3 server is remembered: give --server");
        return false;
    }
    if (!sending && command.user.isEmpty()) {
        *problem = QStringLiteral("--remembered: no POP3 user name is remembered: give --user");
        return false;
    }
    return true;
}

void readKeyringPassword(const KeyringAccount &account, QObject *context,
                         std::function<void(const KeptPassword &)> done)
{
    auto *keyring = new PasswordKeyring(context);
    // Connected before read() starts, so even an answer given at once is caught. With context as
    // the receiver, done is not called once context is gone. The account is copied into the
    // lambda, since the caller's reference may not outlive this function.
    QObject::connect(keyring, &PasswordKeyring::passwordRead, context,
                     [keyring, account, done = std::move(done)](const KeyringAccount &, const KeyringResult &result,
                                                                 const QString &kept) {
                         KeptPassword answer;
                         // Every status but Ok gives a reason and leaves the password unset, so
                         // the caller can say why it has to ask.
                         switch (result.status) {
                         case KeyringStatus::Ok:
                             answer.password = kept;
                             break;
                         case KeyringStatus::NotFound:
                             answer.why = QStringLiteral("the keyring keeps no password for %1").arg(account.user);
                             break;
                         case KeyringStatus::Unreachable:
                             answer.why = QStringLiteral("no keyring is reachable (%1)").arg(result.detail);
                             break;
                         case KeyringStatus::Locked:
                             answer.why = QStringLiteral("the keyring is locked");
                             break;
                         case KeyringStatus::Refused:
                             answer.why = QStringLiteral("the keyring refused (%1)").arg(result.detail);
                             break;
                         case KeyringStatus::Failed:
                             answer.why = QStringLiteral("the keyring failed (%1)").arg(result.detail);
                             break;
                         }
                         // deleteLater rather than delete, because this runs inside a signal of
                         // the keyring itself; the object lives on until control is back in the
                         // event loop.
                         keyring->deleteLater();
                         done(answer);
                     }, Qt::SingleShotConnection);
    keyring->read(account);
}
