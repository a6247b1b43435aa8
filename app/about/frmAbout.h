#pragma once

// The about box: a small modeless window without a title bar that shows the
// program's name, version and maker. It deletes itself when closed, so each
// opening loads it afresh.

#include "ui_frmAbout.h"

#include <QDialog>

class QScreen;

class frmAbout : public QDialog, public Ui::frmAbout
{
    Q_OBJECT

public:
    // Centres the box on the given screen (the primary one when null).
    explicit frmAbout(QScreen *screen = nullptr);

    void cmdOK_Click();

private:
    void Form_Load();
    void applyLook();
};
