#pragma once

// What both front ends say about a connection that failed, broke or ended
// (ConnectionTrouble): one sentence, the same in the window's messages and
// status log and in tavrin-mail's.

#include "net/ConnectionTrouble.h"

#include <QString>
#include <QStringList>

// "The connection was refused: nobody is listening on that port."
QString connectionTroubleSentence(const ConnectionTrouble &trouble);

// The two lines a mailbox check's log gives a socket error: its classic
// number and the sentence.
QStringList socketErrorLogLines(int number, const ConnectionTrouble &trouble);
