#include <QtTest>
int x;
class TestWindow : public QObject { Q_OBJECT private slots: void dummy() {} };
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
