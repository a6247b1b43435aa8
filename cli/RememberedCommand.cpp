#include "RememberedCommand.h"

#include <QEventLoop>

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
    if (!sending && command.port.isEmpty())
        command.port = QString::number(fields.pop3Port);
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

std::optional<QString> keyringPassword(const KeyringAccount &account, QString *why)
{
    // Waited for before the program's event loop starts: nothing else runs
    // yet, so this loop is the only one.
    PasswordKeyring keyring;
    QEventLoop loop;
    std::optional<QString> password;
    bool answered = false;
    QObject::connect(&keyring, &PasswordKeyring::passwordRead, &loop,
                     [&](const KeyringAccount &, const KeyringResult &result, const QString &kept) {
                         answered = true;
                         switch (result.status) {
                         case KeyringStatus::Ok:
                             password = kept;
                             break;
                         case KeyringStatus::NotFound:
                             *why = QStringLiteral("the keyring keeps no password for %1").arg(account.user);
                             break;
                         case KeyringStatus::Unreachable:
                             *why = QStringLiteral("no keyring is reachable (%1)").arg(result.detail);
                             break;
                         case KeyringStatus::Locked:
                             *why = QStringLiteral("the keyring is locked");
                             break;
                         case KeyringStatus::Refused:
                             *why = QStringLiteral("the keyring refused (%1)").arg(result.detail);
                             break;
                         case KeyringStatus::Failed:
                             *why = QStringLiteral("the keyring failed (%1)").arg(result.detail);
                             break;
                         }
                         loop.quit();
                     });
    keyring.read(account);
    if (!answered)
        loop.exec();
    return password;
}
