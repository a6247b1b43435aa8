#pragma once

// What the window says about a send: the stage in the Send Email panel and
// the result box's text, icon and detail, worded from the session's facts
// exactly as the window has always said them (its misspellings included:
// users and their tools look for those texts).

#include "smtp/SmtpSession.h"

#include <QMessageBox>
#include <QString>

struct SendMailWords
{
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The reason behind the message (the server's reply, the connection
    // error) for the box's detail text; empty when the message says all.
    QString detail = {};
};

// The result box of a send, "Mail Sent" among them. A certificate that
// failed its checks: the question the window asks.
SendMailWords sendMailWords(const SmtpResult &result);

// "Connecting....", "Securing connection...", "Logging in...",
// "Connected", "Sending Message", "Disconnecting".
QString sendMailStageText(SmtpStage stage);

