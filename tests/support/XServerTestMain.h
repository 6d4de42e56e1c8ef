// main() of a widget test that runs on a real X server (Xvfb): a private 0700
// XDG_RUNTIME_DIR for the test and the programs it starts, then the QApplication.
// Header only, so that the support library itself needs no Qt Widgets.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#define VARNIK_XSERVER_TEST_MAIN(TestClass)                                       \
    int main(int argc, char** argv)                                               \
    {                                                                             \
        QTemporaryDir runtime; /* created with mode 0700 */                       \
        if (runtime.isValid())                                                    \
            qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());             \
        QApplication app(argc, argv);                                             \
        TestClass test;                                                           \
        return QTest::qExec(&test, argc, argv);                                   \
    }
