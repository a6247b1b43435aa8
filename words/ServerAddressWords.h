#pragma once

// What each front end says about a server field it could not read
// (parseServerAddress): the window names its box, exactly as it always
// has; tavrin-mail names its option, in its own plain words. A name or
// piece of text echoed back is shortened (shortenedForMessage).

#include "net/ServerAddress.h"

#include <QString>

#include <optional>

// The window: a sentence for a message box about the box named box
// ("SMTP Address", "POP3 Server").
QString serverAddressProblemInBox(const ServerAddressProblem &problem, const QString &box);

// tavrin-mail: a clause after "tavrin-mail: " about the option named option
// ("--server").
QString serverAddressProblemOfOption(const ServerAddressProblem &problem, const QString &option);

// tavrin-mail: a port option ("--port") whose text names no port.
QString portProblemOfOption(const QString &option, const QString &text);

// Settings handed to a session that it could not use, so that nothing
// connected: the server's text (what is wrong with it) or, where the server
// names no port, the port's text (the one that names none).
//
// The window: the reason shown with a failed check ("No host name or
// address was given."), the server problem as box names it.
QString unusableSettingInWindow(const ServerAddressProblem &server, const std::optional<QString> &port,
                                const QString &box);
// tavrin-mail: the same about --server and --port.
QString unusableSettingOfOptions(const ServerAddressProblem &server, const std::optional<QString> &port);
