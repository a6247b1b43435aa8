#pragma once

// What each front end says about a field of the send that cannot go out
// (smtpFieldProblem, or the server's address): the window names its boxes
// ("SMTP Address", "Your Email Address", "Send To", "Subject") exactly as it
// always has; tavrin-mail names its options (--server, --from, --to,
// --subject) in its own plain words.

#include "smtp/SmtpCompose.h"

#include <QString>

// The window: a sentence for the send's message box.
QString smtpFieldProblemInWindow(const SmtpFieldProblem &problem);

// tavrin-mail: a clause after "tavrin-mail: ".
QString smtpFieldProblemOfOption(const SmtpFieldProblem &problem);
