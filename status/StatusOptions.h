// printer-status's command line.
#pragma once

#include <QString>
#include <QStringList>

struct StatusOptions
{
    enum class Output
    {
        Lines,
        Json,
        Check
    };

    Output output = Output::Lines;
    bool details = false;
    bool help = false;
    bool version = false;
    QString error;  // a usage error; empty when the line was understood

    static StatusOptions parse(const QStringList& arguments);
    static QString usage();
};
