#pragma once

#include <QString>

// A test password from tests/fixtures/secrets.env, by name (e.g.
// "MAIL_PASSWORD"); empty, with a warning, when it is not there.
QString testSecret(const QString &name);
