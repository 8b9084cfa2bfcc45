#pragma once

#include "support/wait.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tn::test {

// selection-owner-helper (support/selection_owner_helper.cpp) running as one of its owners; this process,
// and only it, is ended when the object goes.
class SelectionOwnerHelper {
public:
    SelectionOwnerHelper(const QString& program, const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        ready_ = waitForLine(QStringLiteral("ready"));
    }
    ~SelectionOwnerHelper()
    {
        process_.kill();
        process_.waitForFinished(2000);
    }
    SelectionOwnerHelper(const SelectionOwnerHelper&) = delete;
    SelectionOwnerHelper& operator=(const SelectionOwnerHelper&) = delete;

    bool ready() const { return ready_; }
    // Waits until the helper has printed the line `count` times in all.
    bool waitForLine(const QString& line, int count = 1, int timeoutMs = 30000)
    {
        return waitFor([&] {
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            return output_.split(QLatin1Char('\n')).count(line) >= count;
        }, timeoutMs);
    }

    // Every line the helper has printed so far.
    QStringList lines()
    {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Sends the helper a line on its standard input.
    void tell(const QString& line)
    {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(2000);
    }

private:
    QProcess process_;
    QString output_;
    bool ready_ = false;
};

} // namespace tn::test
